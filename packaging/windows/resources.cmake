# The Windows programs' resources (tarvel.rc): the application manifest, which asks for long
# paths, per-monitor DPI awareness and version 6 of the common controls, and the icon
# (tarvel.ico, drawn by make-icon).
enable_language(RC)
foreach(program IN LISTS tarvel_programs)
  target_sources(${program} PRIVATE ${CMAKE_CURRENT_LIST_DIR}/tarvel.rc)
endforeach()
set_property(SOURCE ${CMAKE_CURRENT_LIST_DIR}/tarvel.rc APPEND PROPERTY OBJECT_DEPENDS
  ${CMAKE_CURRENT_LIST_DIR}/tarvel.manifest ${CMAKE_CURRENT_LIST_DIR}/tarvel.ico)
