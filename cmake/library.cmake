# libquillon: the C interface (lib/include/quillon.h) over the record and
# text transforms and the format, as a shared library with a soname and as
# a static archive that holds everything it needs but the C and C++
# runtimes (utf8proc, zlib and PCRE2 included). Installed with the header, quillon.pc and
# a CMake package (find_package(quillon): quillon::quillon, the shared
# library, and quillon::quillon_static).
include(GNUInstallDirs)

set(QUILLON_CAPI_SOURCES ${PROJECT_SOURCE_DIR}/lib/capi/quillon.cpp)
set(QUILLON_PUBLIC_HEADER ${PROJECT_SOURCE_DIR}/lib/include/quillon.h)

add_library(quillon_shared SHARED ${QUILLON_CAPI_SOURCES})
set_target_properties(quillon_shared PROPERTIES
  OUTPUT_NAME quillon
  VERSION ${PROJECT_VERSION}
  SOVERSION ${PROJECT_VERSION_MAJOR}
  PUBLIC_HEADER ${QUILLON_PUBLIC_HEADER})
target_compile_definitions(quillon_shared PRIVATE QUILLON_BUILDING)
target_include_directories(quillon_shared PUBLIC
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/lib/include> $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
target_link_libraries(quillon_shared PRIVATE $<BUILD_INTERFACE:quillon_format> $<BUILD_INTERFACE:quillon_markup>
                      quillon_warnings)
if(WIN32)
  # A DLL that needs no DLL beyond the system's: the C++ runtime and
  # winpthread go inside. Only the functions marked for export leave it.
  target_link_options(quillon_shared PRIVATE -static -static-libstdc++ -static-libgcc)
  set_target_properties(quillon_shared PROPERTIES RUNTIME_OUTPUT_NAME quillon-${PROJECT_VERSION_MAJOR})
  # A copy beside the tests, where Windows looks for the DLL of a program.
  add_custom_command(TARGET quillon_shared POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/tests
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:quillon_shared> ${PROJECT_BINARY_DIR}/tests)
elseif(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  target_link_options(quillon_shared PRIVATE -Wl,--version-script=${PROJECT_SOURCE_DIR}/lib/capi/quillon.map)
  # Every symbol resolved inside or from the system's libraries; not under a
  # sanitizer, whose runtime the program that loads the library brings.
  if(NOT QUILLON_SANITIZE AND NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize")
    target_link_options(quillon_shared PRIVATE -Wl,--no-undefined)
  endif()
  # What nothing exported reaches stays out (parts of the C++ runtime).
  target_link_options(quillon_shared PRIVATE -Wl,--gc-sections)
  set_property(TARGET quillon_shared APPEND PROPERTY LINK_DEPENDS ${PROJECT_SOURCE_DIR}/lib/capi/quillon.map)
  if(QUILLON_STATIC_RUNTIME AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT QUILLON_SANITIZE)
    # A C program that loads the library loads no C++ runtime with it.
    target_link_options(quillon_shared PRIVATE -static-libstdc++ -static-libgcc)
  endif()
endif()

# The static archive: the interface's object, then the archives below it
# merged into one, so that a user links libquillon.a alone.
add_library(quillon_capi STATIC ${QUILLON_CAPI_SOURCES})
target_compile_definitions(quillon_capi PUBLIC QUILLON_STATIC)
target_include_directories(quillon_capi PUBLIC ${PROJECT_SOURCE_DIR}/lib/include)
target_link_libraries(quillon_capi PRIVATE quillon_format quillon_markup quillon_warnings)
set(QUILLON_STATIC_ARCHIVE ${PROJECT_BINARY_DIR}/${CMAKE_STATIC_LIBRARY_PREFIX}quillon${CMAKE_STATIC_LIBRARY_SUFFIX})
# libxml2 and minizip go in where they were built static (zlib, which the
# format links too, above); Debian's shared libxml2 is named among the
# libraries to link besides.
set(quillon_markup_archives "")
set(quillon_markup_depends "")
if(QUILLON_MARKUP_STATIC)
  foreach(lib ${QUILLON_MARKUP_xml2} ${QUILLON_MARKUP_minizip})
    string(APPEND quillon_markup_archives "addlib ${lib}\n")
    list(APPEND quillon_markup_depends ${lib})
  endforeach()
else()
  string(APPEND quillon_markup_archives "addlib ${QUILLON_MINIZIP}\n")
endif()
file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/quillon_static.mri CONTENT
"create ${QUILLON_STATIC_ARCHIVE}
addlib $<TARGET_FILE:quillon_capi>
addlib $<TARGET_FILE:quillon_format>
addlib $<TARGET_FILE:quillon_text>
addlib $<TARGET_FILE:quillon_bookmarks>
addlib $<TARGET_FILE:quillon_markup>
addlib ${QUILLON_UTF8PROC}
addlib ${QUILLON_ZLIB}
addlib ${QUILLON_PCRE2}
${quillon_markup_archives}save
end
")
add_custom_command(OUTPUT ${QUILLON_STATIC_ARCHIVE}
  COMMAND ${CMAKE_COMMAND} -E rm -f ${QUILLON_STATIC_ARCHIVE}
  COMMAND ${CMAKE_AR} -M < ${PROJECT_BINARY_DIR}/quillon_static.mri
  COMMAND ${CMAKE_RANLIB} ${QUILLON_STATIC_ARCHIVE}
  DEPENDS quillon_capi quillon_format quillon_text quillon_bookmarks quillon_markup ${QUILLON_UTF8PROC}
          ${QUILLON_ZLIB} ${QUILLON_PCRE2} ${quillon_markup_depends} ${PROJECT_BINARY_DIR}/quillon_static.mri
  COMMENT "Merging ${CMAKE_STATIC_LIBRARY_PREFIX}quillon${CMAKE_STATIC_LIBRARY_SUFFIX}"
  VERBATIM)
add_custom_target(quillon_static_archive ALL DEPENDS ${QUILLON_STATIC_ARCHIVE})
# In the tree, the same archive as a target to link against.
add_library(quillon_static STATIC IMPORTED GLOBAL)
set_target_properties(quillon_static PROPERTIES
  IMPORTED_LOCATION ${QUILLON_STATIC_ARCHIVE}
  INTERFACE_INCLUDE_DIRECTORIES ${PROJECT_SOURCE_DIR}/lib/include
  INTERFACE_COMPILE_DEFINITIONS QUILLON_STATIC)
add_dependencies(quillon_static quillon_static_archive)

# What a user of the static archive links besides it.
if(WIN32)
  set(QUILLON_STATIC_LIBS "-lstdc++ -lpthread -lws2_32")
else()
  set(QUILLON_STATIC_LIBS "-lstdc++ -lm -lpthread")
endif()
if(NOT QUILLON_MARKUP_STATIC)
  string(APPEND QUILLON_STATIC_LIBS " -lxml2")
endif()
string(REPLACE "-l" "" QUILLON_STATIC_LINK "${QUILLON_STATIC_LIBS}")
separate_arguments(QUILLON_STATIC_LINK)
set_property(TARGET quillon_static PROPERTY INTERFACE_LINK_LIBRARIES ${QUILLON_STATIC_LINK})

install(TARGETS quillon_shared EXPORT quillonTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
set_target_properties(quillon_shared PROPERTIES EXPORT_NAME quillon)
install(FILES ${QUILLON_STATIC_ARCHIVE} DESTINATION ${CMAKE_INSTALL_LIBDIR})

set(QUILLON_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/quillon)
install(EXPORT quillonTargets NAMESPACE quillon:: DESTINATION ${QUILLON_CMAKE_DIR})
include(CMakePackageConfigHelpers)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/quillonConfig.cmake.in
  ${PROJECT_BINARY_DIR}/quillonConfig.cmake INSTALL_DESTINATION ${QUILLON_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/quillonConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/quillonConfig.cmake ${PROJECT_BINARY_DIR}/quillonConfigVersion.cmake
  DESTINATION ${QUILLON_CMAKE_DIR})

# The prefix is found from where quillon.pc lies, so that an install to
# any prefix (cmake --install --prefix) finds its own files.
file(RELATIVE_PATH QUILLON_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" QUILLON_PC_TO_PREFIX "${QUILLON_PC_TO_PREFIX}")
# Linked statically on Windows, the header must not ask for the DLL.
if(WIN32)
  set(QUILLON_PC_STATIC_CFLAGS "Cflags.private: -DQUILLON_STATIC")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/quillon.pc.in ${PROJECT_BINARY_DIR}/quillon.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/quillon.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
