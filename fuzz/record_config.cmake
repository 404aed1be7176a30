orvane_fuzzer(record_config SOURCES record_config.cpp LIBS orvane_common)
