# Unity builds in stable groups. Files are compiled a few to a translation unit
# (fewer passes over the shared headers), and a file's group depends only on
# its folder and its own name: adding or removing a file changes the group it
# lands in and no other, so the compiler cache keeps every other group. A
# folder's groups reshuffle only when its count of files crosses a multiple of
# the group size.
#
# corvex_unity_groups(TARGET <target> SIZE <n> SOURCES <files...> [ALONE <files...>])
# Files in ALONE, and files with compile options, definitions or include
# folders of their own, are compiled alone.
function(corvex_unity_groups)
  cmake_parse_arguments(arg "" "TARGET;SIZE" "SOURCES;ALONE" ${ARGN})
  set_target_properties(${arg_TARGET} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
  set(dirs "")
  foreach(src IN LISTS arg_SOURCES)
    if(NOT src MATCHES "\\.cpp$")
      continue()
    endif()
    get_filename_component(dir ${src} DIRECTORY)
    # Named from the checkout's own paths, so that every clone makes the same units.
    file(RELATIVE_PATH reldir ${CMAKE_SOURCE_DIR} ${dir})
    string(MD5 key "${reldir}/")
    string(SUBSTRING ${key} 0 8 key)
    list(APPEND dirs ${key})
    # Every file counts, those compiled alone too, so that setting one apart
    # moves no other.
    if(NOT DEFINED count_${key})
      set(count_${key} 0)
    endif()
    math(EXPR count_${key} "${count_${key}} + 1")
    set(dir_${key} ${dir})
    if(src IN_LIST arg_ALONE)
      continue()
    endif()
    foreach(prop COMPILE_OPTIONS COMPILE_DEFINITIONS COMPILE_FLAGS INCLUDE_DIRECTORIES)
      get_source_file_property(value ${src} TARGET_DIRECTORY ${arg_TARGET} ${prop})
      if(value)
        break()
      endif()
    endforeach()
    if(NOT value)
      list(APPEND files_${key} ${src})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES dirs)
  foreach(key IN LISTS dirs)
    math(EXPR groups "(${count_${key}} + ${arg_SIZE} - 1) / ${arg_SIZE}")
    get_filename_component(label ${dir_${key}} NAME)
    foreach(src IN LISTS files_${key})
      get_filename_component(name ${src} NAME)
      string(MD5 hash ${name})
      string(SUBSTRING ${hash} 0 6 hash)
      math(EXPR group "0x${hash} % ${groups}")
      set_property(SOURCE ${src} TARGET_DIRECTORY ${arg_TARGET} PROPERTY UNITY_GROUP "${label}_${key}_${group}")
    endforeach()
  endforeach()
endfunction()
