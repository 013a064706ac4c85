# The band ear and beat clock benchmark; included by this folder's CMakeLists.txt. It plays synthesised music, so it
# links the test support's synthesiser, which that CMakeLists.txt makes sure exists.
velaquor_bench(bench_beatclock SOURCES ${CMAKE_CURRENT_LIST_DIR}/BeatClockBench.cpp LIBS quor_music music_test_support)
