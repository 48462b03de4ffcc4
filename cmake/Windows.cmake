# The Windows build: what it needs of the libraries' headers, the programs' resources, and
# the one list of what it leaves out, with the reasons. Included by the top-level
# CMakeLists.txt on every platform; on Linux only the functions are defined, and they do
# nothing there. The build itself: scripts/windows, with cmake/mingw-w64-x86_64.cmake.

# vl_windows_resources(<target> DESCRIPTION <text> [PRODUCT <name>] [WINDOW])
#
# Gives a Windows program its manifest and version resource. The manifest makes UTF-8 the
# process's ANSI code page (so that argv and the C runtime's char paths are UTF-8),
# declares long paths and the supported Windows versions, and runs the program with the
# caller's rights. WINDOW is for a program with a window of its own: per-monitor DPI
# awareness and the common controls of version 6.
function(vl_windows_resources target)
  if(NOT WIN32)
    return()
  endif()
  cmake_parse_arguments(ARG "WINDOW" "DESCRIPTION;PRODUCT" "" ${ARGN})
  if(NOT ARG_DESCRIPTION)
    message(FATAL_ERROR "vl_windows_resources(${target}): DESCRIPTION is missing")
  endif()
  set(VL_RES_NAME ${target})
  get_target_property(output_name ${target} OUTPUT_NAME)
  if(output_name)
    set(VL_RES_NAME ${output_name})
  endif()
  set(VL_RES_DESCRIPTION "${ARG_DESCRIPTION}")
  set(VL_RES_PRODUCT "Vellora")
  if(ARG_PRODUCT)
    set(VL_RES_PRODUCT "${ARG_PRODUCT}")
  endif()
  # Four numbers, as Windows' versions are: 1.10 -> 1.10.0.0.
  set(parts ${PROJECT_VERSION_MAJOR} ${PROJECT_VERSION_MINOR} ${PROJECT_VERSION_PATCH}
            ${PROJECT_VERSION_TWEAK})
  set(numbers "")
  foreach(part IN LISTS parts)
    if(part STREQUAL "")
      set(part 0)
    endif()
    list(APPEND numbers ${part})
  endforeach()
  list(JOIN numbers "." VL_RES_VERSION4)
  list(JOIN numbers "," VL_RES_VERSION_COMMAS)
  set(VL_RES_WINDOW_SETTINGS "")
  set(VL_RES_DEPENDENCIES "")
  if(ARG_WINDOW)
    string(CONCAT VL_RES_WINDOW_SETTINGS
      "\n      <dpiAware xmlns=\"http://schemas.microsoft.com/SMI/2005/WindowsSettings\">true/pm</dpiAware>"
      "\n      <dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">PerMonitorV2, PerMonitor</dpiAwareness>")
    string(CONCAT VL_RES_DEPENDENCIES
      "\n  <dependency>\n    <dependentAssembly>"
      "\n      <assemblyIdentity type=\"win32\" name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""
      "\n                        processorArchitecture=\"*\" publicKeyToken=\"6595b64144ccf1df\" language=\"*\"/>"
      "\n    </dependentAssembly>\n  </dependency>")
  endif()
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target}-resources)
  set(VL_RES_MANIFEST ${dir}/${VL_RES_NAME}.exe.manifest)
  configure_file(${VL_WINDOWS_CMAKE_DIR}/app.manifest.in ${VL_RES_MANIFEST} @ONLY)
  configure_file(${VL_WINDOWS_CMAKE_DIR}/app.rc.in ${dir}/${VL_RES_NAME}.rc @ONLY)
  target_sources(${target} PRIVATE ${dir}/${VL_RES_NAME}.rc)
  # windres does not see the manifest as a dependency of the .rc file.
  set_property(SOURCE ${dir}/${VL_RES_NAME}.rc APPEND PROPERTY OBJECT_DEPENDS ${VL_RES_MANIFEST})
endfunction()
set(VL_WINDOWS_CMAKE_DIR ${CMAKE_CURRENT_LIST_DIR})

# What the Windows build leaves out, each with its reason, in one place.
#
# vl_windows_pending(<target> [SOURCE <file>] REASON <text>): a target, or one source file
# of a library, that does not build for Windows yet. A test program listed here is not
# defined at all on Windows; another target is left out of the default build.
#
# vl_windows_no_test(<test or gtest pattern> REASON <text>): a test, or the tests of a
# gtest pattern ("Suite.*"), that has no meaning on Windows or cannot run under wine. They
# are not registered with ctest on Windows; the Linux suite runs them.
function(vl_windows_pending target)
  cmake_parse_arguments(ARG "" "SOURCE" "REASON" ${ARGN})
  if(NOT ARG_REASON)
    message(FATAL_ERROR "vl_windows_pending(${target}): REASON is missing")
  endif()
  if(ARG_SOURCE)
    set_property(GLOBAL APPEND PROPERTY VL_WINDOWS_PENDING_SOURCES "${target}/${ARG_SOURCE}")
  else()
    set_property(GLOBAL APPEND PROPERTY VL_WINDOWS_PENDING ${target})
  endif()
endfunction()
function(vl_windows_no_test pattern)
  cmake_parse_arguments(ARG "" "" "REASON" ${ARGN})
  if(NOT ARG_REASON)
    message(FATAL_ERROR "vl_windows_no_test(${pattern}): REASON is missing")
  endif()
  set_property(GLOBAL APPEND PROPERTY VL_WINDOWS_NO_TEST "${pattern}")
endfunction()

# vl_windows_leaves_out(<PENDING|NO_TEST> <name> <out>): TRUE when the Windows build lists
# the target as not built yet (PENDING) or the test as not run there (NO_TEST).
function(vl_windows_leaves_out list name out)
  set(${out} FALSE PARENT_SCOPE)
  if(WIN32)
    get_property(names GLOBAL PROPERTY VL_WINDOWS_${list})
    if(name IN_LIST names)
      set(${out} TRUE PARENT_SCOPE)
    endif()
  endif()
endfunction()

# vl_windows_gtest_filter(<out>): the gtest filter that leaves out the no-test patterns
# ("-A.*:B.c"), or empty.
function(vl_windows_gtest_filter out)
  set(filter "")
  if(WIN32)
    get_property(no_test GLOBAL PROPERTY VL_WINDOWS_NO_TEST)
    set(patterns "")
    foreach(p IN LISTS no_test)
      if(p MATCHES "\\.")
        list(APPEND patterns "${p}")
      endif()
    endforeach()
    if(patterns)
      list(JOIN patterns ":" filter)
      set(filter "-${filter}")
    endif()
  endif()
  set(${out} "${filter}" PARENT_SCOPE)
endfunction()

# vl_windows_apply_pending(): after every folder is added, takes the pending sources out of
# their libraries and the pending targets out of the default build.
function(vl_windows_apply_pending)
  if(NOT WIN32)
    return()
  endif()
  get_property(sources GLOBAL PROPERTY VL_WINDOWS_PENDING_SOURCES)
  foreach(entry IN LISTS sources)
    string(REGEX MATCH "^[^/]+" target "${entry}")
    string(REGEX REPLACE "^[^/]+/" "" file "${entry}")
    if(TARGET ${target})
      get_target_property(target_sources ${target} SOURCES)
      list(REMOVE_ITEM target_sources ${file})
      set_property(TARGET ${target} PROPERTY SOURCES ${target_sources})
    endif()
  endforeach()
  get_property(targets GLOBAL PROPERTY VL_WINDOWS_PENDING)
  foreach(target IN LISTS targets)
    if(TARGET ${target})
      set_property(TARGET ${target} PROPERTY EXCLUDE_FROM_ALL TRUE)
    endif()
  endforeach()
endfunction()

if(NOT WIN32)
  return()
endif()

# ---------------------------------------------------------------------------------------
# The libraries of the prefix are static: their headers must not declare DLL imports. Where
# windows.h is included, min and max stay functions, and the wide-character calls are the
# ones without a suffix.
add_compile_definitions(SODIUM_STATIC CURL_STATICLIB LZMA_API_STATIC NOMINMAX
                        WIN32_LEAN_AND_MEAN UNICODE _UNICODE)
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
# A static library needs what it links itself: pkg-config gives the private libraries too
# (libgcrypt's libgpg-error and ws2_32, say).
set(PKG_CONFIG_ARGN --static)
enable_language(RC)

# Not on Windows: the benchmarks compare with the Linux peers.
set(VL_BUILD_BENCH OFF CACHE BOOL "Build the benchmark drivers" FORCE)

# ---------------------------------------------------------------------------------------
# Not built for Windows yet: test programs whose cases are POSIX.
vl_windows_pending(app_install_test
                   REASON "kills its installs with fork and SIGKILL, limits the file size with "
                          "setrlimit and fills a tmpfs in a namespace of its own; "
                          "app_install_faults_test runs the install's faults on Windows")

# ---------------------------------------------------------------------------------------
# Tests without meaning on Windows, or that cannot run under wine. The Linux suite runs
# them all.
vl_windows_no_test(Layering.Includes
                   REASON "checks the source tree's includes, the same for both platforms")
vl_windows_no_test(Layering.CheckReportsPlantedIncludes
                   REASON "checks the include checker itself")
vl_windows_no_test(vlzip_deb REASON "the Debian package is Linux's")
vl_windows_no_test(Libarchive/PeerTreeTest.*
                   REASON "the peers (unzip, bsdtar, 7zz) are Linux programs: on the build "
                          "machine, WindowsTrees.PeerZipsAndVectors compares vlzip.exe's trees "
                          "with the Linux vlzip's instead")
vl_windows_no_test(Libarchive/PeerTimesTest.*
                   REASON "the peers (unzip, bsdtar, 7zz) whose file times it compares with are "
                          "Linux programs")
vl_windows_no_test(VlzipFileLayer.FullDiskAndReadOnlyFileSystem
                   REASON "a full and a read-only file system come from a tmpfs mounted in a "
                          "Linux namespace of its own")
vl_windows_no_test(VlzipFileLayer.PermissionDenied
                   REASON "a folder's POSIX permissions, and a user other than root "
                          "(setpriv) who meets them")
vl_windows_no_test(HttpsTest.*
                   REASON "under wine, libcurl's Schannel accepts a certificate that no trusted "
                          "root signed, so the refusal cannot be tested there; and the test "
                          "certificate is made with openssl at run time")
vl_windows_no_test(VlzipTerminal.*
                   REASON "drives vlzip through a POSIX pseudo-terminal, which the Windows "
                          "console is not, and ends it with POSIX signals")
vl_windows_no_test(Vlzip.StdoutOnAFullDevice
                   REASON "needs a device that refuses every write as a full disk does "
                          "(/dev/full), which Windows has not")
vl_windows_no_test(Vlzip.PasswordFileThatIsAPipe
                   REASON "a FIFO in a folder, which Windows has not")
vl_windows_no_test(VlzipLinks.MadeInsideWrittenAsFilesElsewhere
                   REASON "the Windows destination makes no links")
vl_windows_no_test(VlzipPeers.SameTreeAsThePeers
                   REASON "the peers (unzip, bsdtar, 7zz) are Linux programs: on the build "
                          "machine, WindowsTrees.PeerZipsAndVectors compares vlzip.exe's trees "
                          "with the Linux vlzip's instead")
vl_windows_no_test(Files.AttributesOnAnOpenFile
                   REASON "POSIX permissions from an entry's Unix mode; WindowsAttributes.* "
                          "checks the attributes Windows has")
vl_windows_no_test(Files.DeletingALinkKeepsItsTarget
                   REASON "wine makes no symbolic link through the Windows calls; "
                          "WindowsLinks.* meets links made by the build machine")
vl_windows_no_test(Streams.FileStreamKeepsTheCauseOfAFailedWrite
                   REASON "needs a device that refuses every write as a full disk does "
                          "(/dev/full), which Windows has not")
vl_windows_no_test(Locale.TurkishIsTheFirstSetVariable
                   REASON "Windows takes the locale from the user's regional settings, not "
                          "from LC_ALL, LC_CTYPE and LANG")

# The archiver's destination on POSIX terms: links that the test makes in the destination
# (wine makes none through the Windows calls: WindowsLinks.* meets the build machine's),
# FIFOs, Unix modes and file size limits. platform_windows_test and archiver_windows_test
# hold the Windows side.
set(hostile Cases/HostileDestinationTest.NothingOutsideChangesAndNothingIsLostUnlessReplaced)
# Each of these makes a symbolic link (to a file or a folder, dangling or relative) where
# the entry goes or on its way.
foreach(case LinkAtTheLeafIsReplacedNotFollowed LinkAtTheLeafLeftOutStaysALink
             LinkToAFolderAtTheLeafIsReplaced DanglingLinkAtTheLeafIsReplaced LinkedParentIsRefused
             RelativeLinkedParentIsRefused LinkedParentOfAFolderEntryIsRefused
             LinkDeepInThePathIsRefused DanglingLinkedParentIsRefused)
  vl_windows_no_test(${hostile}/${case} REASON "makes a symbolic link, which wine cannot")
endforeach()
vl_windows_no_test(${hostile}/PipeAtTheLeafIsReplacedWithoutOpeningIt
                   REASON "a FIFO in a folder, which Windows has not")
vl_windows_no_test(Changes/MidRunTest.LaterEntriesOfAFolderMeetTheChange/LinkBeforeAFolderEntry
                   REASON "swaps a folder for a symbolic link, which wine cannot make")
vl_windows_no_test(Changes/MidRunTest.LaterEntriesOfAFolderMeetTheChange/LinkBeforeAFile
                   REASON "swaps a folder for a symbolic link, which wine cannot make")
vl_windows_no_test(Changes/MidRunTest.LaterEntriesOfAFolderMeetTheChange/DestinationRemovedBeforeAFile
                   REASON "Windows removes no folder that the destination holds open, as it "
                          "holds its root during a run")
vl_windows_no_test(DestinationTest.TheRootMayBeALinkTheUserChose
                   REASON "makes a symbolic link to the root, which wine cannot")
vl_windows_no_test(DestinationTest.RedirectedDestinationIsNotFollowedAtItsLeaf
                   REASON "makes a symbolic link to a file, which wine cannot")
vl_windows_no_test(DestinationTest.FailedWriteIsItsOwnFailure
                   REASON "a file size limit (setrlimit), which Windows has not")
vl_windows_no_test(DestinationLinks.MadeOnlyWhereTheTargetStaysInside
                   REASON "the Windows destination makes no links")
vl_windows_no_test(DestinationFolderTime.SetOnlyOnTheEntrysOwnFolder
                   REASON "makes a symbolic link to a folder, which wine cannot")
vl_windows_no_test(Names.SymbolicLinkEntries
                   REASON "the Windows destination makes no links")
vl_windows_no_test(ExtractTest.UnixModesAndReadOnlyAreApplied
                   REASON "POSIX permissions from an entry's Unix mode; WindowsAttributes.* "
                          "checks the attributes Windows has")
