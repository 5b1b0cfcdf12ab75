# The program as assistive technology reads it (AT-SPI) and as the keyboard alone drives it, and
# the README's screenshots made afresh from the running program into the build folder (the
# committed ones in docs/screenshots are refreshed by hand with the command in screenshots.sh).
# Each runs in its own virtual X screen; a missing AT-SPI makes a11y_session exit 77 (skipped).
if(TPV_XVFB_RUN AND TPV_XDOTOOL)
    add_test(NAME e2e/a11y_session
        COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/run_in_xvfb.sh
                ${CMAKE_CURRENT_SOURCE_DIR}/a11y_session.sh $<TARGET_FILE:tavrin-pictor-view>)
    add_test(NAME e2e/screenshots
        COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/run_in_xvfb.sh
                ${CMAKE_CURRENT_SOURCE_DIR}/screenshots.sh ${CMAKE_CURRENT_BINARY_DIR}/screenshots
                $<TARGET_FILE:tavrin-pictor-view>)
    # The folder picker from the viewer and under a modal box, with real copies.
    add_test(NAME e2e/picker_session
        COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/run_in_xvfb.sh
                ${CMAKE_CURRENT_SOURCE_DIR}/picker_session.sh $<TARGET_FILE:tavrin-pictor-view>)
    # Both windows' sizes and centring on the window manager's frame, on two screen sizes.
    foreach(screen 1024x768 1280x1024)
        add_test(NAME e2e/window_sizes_${screen}
            COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/run_in_xvfb.sh
                    ${CMAKE_CURRENT_SOURCE_DIR}/window_sizes.sh $<TARGET_FILE:tavrin-pictor-view>)
        set_tests_properties(e2e/window_sizes_${screen} PROPERTIES
            TIMEOUT 300 LABELS e2e RESOURCE_LOCK tpv_xvfb
            ENVIRONMENT "${TPV_E2E_ENVIRONMENT};TPV_XVFB_SCREEN=${screen}x24")
    endforeach()
    # xvfb-run -a picks a free display by looking for lock files, which two runs starting at
    # the same moment can both find free: the X sessions of these tests take turns.
    set_tests_properties(e2e/a11y_session e2e/screenshots e2e/picker_session PROPERTIES
        TIMEOUT 300 LABELS e2e SKIP_RETURN_CODE 77 RESOURCE_LOCK tpv_xvfb
        ENVIRONMENT "${TPV_E2E_ENVIRONMENT}")
    if(TEST e2e/browse_session)
        set_tests_properties(e2e/browse_session PROPERTIES RESOURCE_LOCK tpv_xvfb)
    endif()
endif()
