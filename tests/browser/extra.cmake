# The process test of ending: a small driver program that the test runs and watches.
add_executable(browser_end_driver ${CMAKE_CURRENT_LIST_DIR}/browser_end_driver.cpp)
target_link_libraries(browser_end_driver PRIVATE tpv_browser)
add_dependencies(tst_endprocess browser_end_driver)
target_compile_definitions(tst_endprocess
    PRIVATE TPV_END_DRIVER="$<TARGET_FILE:browser_end_driver>")

# The process tests of limits: a driver that starts as the program does, run under limits set
# for it alone.
add_executable(limits_driver ${CMAKE_CURRENT_LIST_DIR}/limits_driver.cpp)
target_link_libraries(limits_driver PRIVATE tpv_browser)
# Beside the program, so that it loads the GraphicsMagick module from where the program does.
set_target_properties(limits_driver PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/app)
add_dependencies(tst_processlimits limits_driver)
target_compile_definitions(tst_processlimits
    PRIVATE TPV_LIMITS_DRIVER="$<TARGET_FILE:limits_driver>")
