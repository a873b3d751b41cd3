# SMTP listener and received mail (included by this folder's CMakeLists.txt); GMime decodes MIME bodies.
pkg_check_modules(GMIME REQUIRED IMPORTED_TARGET GLOBAL gmime-3.0)
set(intake_smtp_sources
  ${CMAKE_CURRENT_LIST_DIR}/smtp_listener.cpp
  ${CMAKE_CURRENT_LIST_DIR}/smtp_mail.cpp
  ${CMAKE_CURRENT_LIST_DIR}/smtp_events.cpp)
