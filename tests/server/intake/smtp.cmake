# The SMTP listener and received mail against swaks and raw peers on 127.0.0.1 (included by ../CMakeLists.txt).
kestrova_test(tests_server_smtp
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/smtp_listener_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/smtp_mail_test.cpp
  LIBS
    kestrova_intake)
