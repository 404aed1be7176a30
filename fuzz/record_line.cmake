orvane_fuzzer(record_line SOURCES record_line.cpp LIBS orvane_common)
