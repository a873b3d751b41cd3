# Syslog intake: the two listeners and their buffer, filtering and formatting, forwarding as trap.
set(KESTROVA_INTAKE_SYSLOG_SOURCES
  syslog_settings.cpp
  syslog_receiver.cpp
  syslog_events.cpp
  syslog_forward.cpp)
set(KESTROVA_INTAKE_SYSLOG_LIBS
  kestrova_snmp)
