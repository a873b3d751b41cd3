# The serial alarm-panel input against a pseudo-terminal panel (included by ../CMakeLists.txt).
kestrova_test(tests_server_panels
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/panel_records_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/comm_port_input_test.cpp
  LIBS
    kestrova_intake
    kestrova_sim)
