# wexo-page-host: one page in the framework's real web view, driven by a test
# through standard input and output (see page_host.cpp), and the client that
# end-to-end tests use to drive it.
add_executable(wexo-page-host ${CMAKE_CURRENT_LIST_DIR}/page_host.cpp)
target_link_libraries(wexo-page-host PRIVATE weft_gtk wexo_context standin_certificate)

add_library(e2e_page_host_client STATIC ${CMAKE_CURRENT_LIST_DIR}/page_host_client.cpp)
target_include_directories(e2e_page_host_client PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(e2e_page_host_client PUBLIC nlohmann_json::nlohmann_json Threads::Threads)
target_compile_definitions(e2e_page_host_client PRIVATE WEXO_PAGE_HOST="$<TARGET_FILE:wexo-page-host>")
add_dependencies(e2e_page_host_client wexo-page-host)

# The offline page's test also serves the page from a web server of its own
# (cpp-httplib with OpenSSL) and reads the page's source. The imported httplib
# target is visible only in the folder that looked it up.
if(NOT TARGET PkgConfig::CPP_HTTPLIB)
  pkg_check_modules(CPP_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
endif()
target_link_libraries(offline_page_e2e_test PRIVATE e2e_page_host_client PkgConfig::CPP_HTTPLIB standin_certificate)
target_compile_definitions(offline_page_e2e_test PRIVATE WEXO_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
