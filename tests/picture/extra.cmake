# The colour tests build profiles of lookup tables with Little CMS.
target_link_libraries(tst_colour PRIVATE PkgConfig::LCMS2)
