# A small program that ends itself from inside nested loops, run by tst_endprogram.
add_executable(endprogram_driver ${CMAKE_CURRENT_LIST_DIR}/endprogram_driver.cpp)
target_link_libraries(endprogram_driver PRIVATE tpv_platform)
target_compile_definitions(tst_endprogram PRIVATE
    TPV_ENDPROGRAM_DRIVER="$<TARGET_FILE:endprogram_driver>")
add_dependencies(tst_endprogram endprogram_driver)

