# Syslog intake: listeners and buffer, filtering and formatting, forwarding; real peers over loopback
# (logger, socat, snmptrapd).
kestrova_test(tests_server_syslog
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/syslog_receiver_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/syslog_events_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/syslog_forward_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/syslog_peers_test.cpp
    ${PROJECT_SOURCE_DIR}/tests/platform/snmp/peer.cpp
  LIBS
    kestrova_intake)
