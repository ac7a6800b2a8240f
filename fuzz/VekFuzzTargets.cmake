# The fuzz targets, named without their fuzz_ prefix: the fuzz build
# (fuzz/CMakeLists.txt) and the seed regression of the test suite
# (tests/fuzz/CMakeLists.txt) both take them from here.
set(VEK_FUZZ_FIRMWARE_TARGETS hex_reader huffman gunzip version_marker bitstream_walk)
set(VEK_FUZZ_REMOTE_TARGETS device_info remote_server remote_client)
set(VEK_FUZZ_TARGETS ${VEK_FUZZ_FIRMWARE_TARGETS} ${VEK_FUZZ_REMOTE_TARGETS})
