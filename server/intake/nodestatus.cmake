# Node-status reports: the hourly run, the export program's node list and the SQL node list (unixODBC).
pkg_check_modules(ODBC REQUIRED IMPORTED_TARGET GLOBAL odbc)
target_sources(kestrova_intake PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/node_status.cpp
  ${CMAKE_CURRENT_LIST_DIR}/node_list_sql.cpp)
target_link_libraries(kestrova_intake PUBLIC PkgConfig::ODBC)
