# quarnel_library(NAME [SOURCES src...] [PUBLIC lib...] [PRIVATE lib...])
#
# A library of the folder it is declared in. Headers are included by their path from the
# repository's root ("frame/log/log.h"), but no target sees the whole tree: each folder gets
# an include root of its own in the build tree that holds a link to that folder alone, and a
# library publishes only its folder's root. A target can therefore include the headers of
# the folders it links and of nothing else, so the layering written in target_link_libraries
# is the layering the compiler enforces. A library without sources is header-only.
function(quarnel_folder_root out)
  file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE "/" "__" id "${folder}")
  set(root ${CMAKE_BINARY_DIR}/include-roots/${id})
  if(NOT EXISTS ${root}/${folder})
    get_filename_component(parent ${root}/${folder} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${root}/${folder} SYMBOLIC)
  endif()
  set(${out} ${root} PARENT_SCOPE)
endfunction()

function(quarnel_library name)
  cmake_parse_arguments(L "" "" "SOURCES;PUBLIC;PRIVATE" ${ARGN})
  quarnel_folder_root(root)
  if(L_SOURCES)
    add_library(${name} ${L_SOURCES})
    target_include_directories(${name} PUBLIC ${root})
    target_link_libraries(${name} PUBLIC ${L_PUBLIC} PRIVATE ${L_PRIVATE})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${root})
    target_link_libraries(${name} INTERFACE ${L_PUBLIC})
  endif()
endfunction()

# quarnel_executable(NAME SOURCES... [LIBS lib...]): a program of the folder it is declared
# in; like a library, it sees its own folder and what it links.
function(quarnel_executable name)
  cmake_parse_arguments(E "" "" "SOURCES;LIBS" ${ARGN})
  quarnel_folder_root(root)
  add_executable(${name} ${E_SOURCES})
  target_include_directories(${name} PRIVATE ${root})
  target_link_libraries(${name} PRIVATE ${E_LIBS})
endfunction()
