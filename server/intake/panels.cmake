# Serial alarm-panel input (included by this folder's CMakeLists.txt).
set(intake_panels_sources
  ${CMAKE_CURRENT_LIST_DIR}/panel_records.cpp
  ${CMAKE_CURRENT_LIST_DIR}/comm_port_input.cpp)
