# Precompiled headers (ZELM_PCH, scripts/test): each one-unit library or test
# executable spent about half its compile reading the same Qt, standard and
# GoogleTest headers. Two headers are compiled once each, one for src/ and
# one for tests/ and bench/, and every target of that side reuses it.
#
# GCC takes a precompiled header only where every macro it was built with is
# defined the same, and no macro its headers test is defined differently, so
# the headers below are those no target's definitions reach (QtTest's test
# QT_<MODULE>_LIB). Nor may they change what a name means: <QGuiApplication>
# and <QApplication> turn qApp into a cast to their class.
# glibc's <features.h> tests _REENTRANT, which some pkg-config files add
# (-pthread, -D_REENTRANT): with ZELM_PCH every unit is built with -pthread
# (see CMakeLists.txt). The tests' side defines GTEST_HAS_PTHREAD=1
# everywhere, as GoogleTest's package does for the targets that link it.
# -Winvalid-pch (and -Werror in CI) turns a header not taken into an error.

set(ZELM_PCH_COMMON
  <algorithm> <atomic> <chrono> <cmath> <cstdint> <deque> <functional> <map>
  <memory> <mutex> <optional> <string> <thread> <utility> <vector>
  <QByteArray> <QCoreApplication> <QDateTime> <QDir> <QElapsedTimer> <QFile>
  <QFileInfo> <QHash> <QJsonArray> <QJsonDocument> <QJsonObject> <QList> <QMap>
  <QObject> <QPointer> <QProcess> <QRegularExpression> <QStandardPaths>
  <QString> <QStringList> <QTemporaryDir> <QThread> <QTimer> <QUrl> <QUrlQuery>
  <QUuid> <QVariant>
  <QCoro/QCoroTask>
  <QColor> <QImage> <QPainter>
  <QAbstractButton> <QLabel> <QPushButton> <QWidget>
  <QWebEnginePage> <QWebEngineProfile>)
set(ZELM_PCH_SRC ${ZELM_PCH_COMMON}
  <QHBoxLayout> <QPainterPath> <QVBoxLayout>)
set(ZELM_PCH_TESTS ${ZELM_PCH_COMMON}
  <gtest/gtest.h>)

# Modules whose headers the lists above name: their include folders only, as
# linking them would bring their QT_<MODULE>_LIB definitions.
set(ZELM_PCH_MODULES Qt6::Core Qt6::Gui Qt6::Widgets Qt6::WebEngineCore QCoro6::Core)

function(zelm_pch_target name headers)
  set(stub "${CMAKE_BINARY_DIR}/generated/${name}.cpp")
  file(CONFIGURE OUTPUT "${stub}" CONTENT "// Builds the precompiled header its neighbours reuse.\n")
  add_library(${name} OBJECT "${stub}")
  foreach(module IN LISTS ZELM_PCH_MODULES)
    target_include_directories(${name} SYSTEM PRIVATE $<TARGET_PROPERTY:${module},INTERFACE_INCLUDE_DIRECTORIES>)
  endforeach()
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON AUTOMOC OFF)
  target_compile_options(${name} PRIVATE ${ZELM_WARNINGS})
  target_precompile_headers(${name} PRIVATE ${headers})
endfunction()

# Every target below dir, its subfolders included.
function(zelm_targets_below dir out)
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    zelm_targets_below("${sub}" below)
    list(APPEND targets ${below})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(zelm_apply_pch)
  set(ZELM_TESTS_ROOT "${PROJECT_SOURCE_DIR}/tests")
  set(ZELM_BENCH_ROOT "${PROJECT_SOURCE_DIR}/bench")
  zelm_pch_target(zelm_pch_src "${ZELM_PCH_SRC}")
  if(ZELM_BUILD_TESTS)
    zelm_pch_target(zelm_pch_tests "${ZELM_PCH_TESTS}")
    target_include_directories(zelm_pch_tests SYSTEM PRIVATE $<TARGET_PROPERTY:GTest::gtest,INTERFACE_INCLUDE_DIRECTORIES>)
    target_compile_definitions(zelm_pch_tests PRIVATE GTEST_HAS_PTHREAD=1)
    # Test executables build their own code at -O1 in optimised trees.
    if(CMAKE_BUILD_TYPE MATCHES "^(RelWithDebInfo|Release)$")
      target_compile_options(zelm_pch_tests PRIVATE -O1)
    endif()
  endif()
  zelm_targets_below("${PROJECT_SOURCE_DIR}" targets)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$"
       OR target MATCHES "^zelm_pch_")
      continue()
    endif()
    get_target_property(sources ${target} SOURCES)
    if(NOT sources MATCHES "\\.(cpp|cxx|cc)(;|$)")
      continue()
    endif()
    get_target_property(dir ${target} SOURCE_DIR)
    cmake_path(IS_PREFIX ZELM_SOURCE_ROOT "${dir}" in_src)
    cmake_path(IS_PREFIX ZELM_TESTS_ROOT "${dir}" in_tests)
    cmake_path(IS_PREFIX ZELM_BENCH_ROOT "${dir}" in_bench)
    # The moc file of a target whose headers include their moc output is
    # empty: loading a precompiled header (about 1.5 s) would be all its work.
    get_target_property(automoc ${target} AUTOMOC)
    if(automoc)
      get_target_property(autogen ${target} AUTOGEN_BUILD_DIR)
      if(NOT autogen)
        get_target_property(binary ${target} BINARY_DIR)
        set(autogen "${binary}/${target}_autogen")
      endif()
      set_source_files_properties("${autogen}/mocs_compilation.cpp" TARGET_DIRECTORY ${target}
        PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    endif()
    if(in_src)
      target_precompile_headers(${target} REUSE_FROM zelm_pch_src)
    elseif((in_tests OR in_bench) AND TARGET zelm_pch_tests)
      target_compile_definitions(${target} PRIVATE GTEST_HAS_PTHREAD=1)
      target_precompile_headers(${target} REUSE_FROM zelm_pch_tests)
    endif()
  endforeach()
endfunction()
