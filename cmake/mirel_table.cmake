# Translated sources register themselves so that the program's table of
# translated functions is generated from all of them.
function(mirel_translated_sources)
  foreach(src ${ARGN})
    get_filename_component(abs ${src} ABSOLUTE)
    set_property(GLOBAL APPEND PROPERTY MIREL_TRANSLATED_SOURCES ${abs})
  endforeach()
endfunction()

# mirel_translation_table(NAME SOURCES...): an object library holding the
# table generated from the MIREL_FN declarations of SOURCES, and one
# generated source per family file among them (the bodies of its lines). A
# program or test links exactly one.
function(mirel_translation_table name)
  set(srcs)
  foreach(src ${ARGN})
    get_filename_component(abs ${src} ABSOLUTE)
    list(APPEND srcs ${abs})
  endforeach()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${name}.cpp)
  set(fam)
  set(fam_args)
  foreach(src ${srcs})
    if(src MATCHES "\\.mirel$")
      file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${src})
      string(MAKE_C_IDENTIFIER ${rel} id)
      set(f ${CMAKE_CURRENT_BINARY_DIR}/${name}.families/${id}.cpp)
      list(APPEND fam ${f})
      list(APPEND fam_args --family-out ${f})
    endif()
  endforeach()
  add_custom_command(
    OUTPUT ${out} ${fam}
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/gen_table.py ${out} ${fam_args} ${srcs}
    DEPENDS ${PROJECT_SOURCE_DIR}/tools/gen_table.py ${srcs}
    COMMENT "Generating the table of translated functions ${name}"
    VERBATIM)
  add_library(${name} OBJECT ${out} ${fam})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
endfunction()
