# The games kept as recordings in tests/recordings are played and recorded again by this
# test-side tool, built from the end-to-end tests' own machinery (scripts/record-fixtures runs it).
add_executable(record_fixtures tools/record_fixtures.cpp tests/support/e2e_support.cpp tests/support/cable.cpp
  tests/support/loopback.cpp tests/support/two_players.cpp)
target_include_directories(record_fixtures PRIVATE ${CMAKE_SOURCE_DIR}/tests/support ${CMAKE_SOURCE_DIR})
target_link_libraries(record_fixtures PRIVATE PkgConfig::PNG GTest::gtest Threads::Threads)
target_compile_definitions(record_fixtures PRIVATE
  KELMO_BINARY="$<TARGET_FILE:kelmo>"
  KELMO_RUN_DIR="${KELMO_RUN_DIR}")
add_dependencies(record_fixtures kelmo assets)
