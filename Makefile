# The README's commands. Each sets up a fresh machine itself (Debian packages).
.PHONY: all setup build build-asan build-fuzz test test-release test-asan fuzz demo bench clean

all: build

setup:
	@bash tools/setup.sh

build: setup
	@cmake --preset default >/dev/null
	@cmake --build --preset default

build-asan: setup
	@cmake --preset asan >/dev/null
	@cmake --build --preset asan

test-release: build
	@ctest --preset default

test-asan: build-asan
	@ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --preset asan

build-fuzz: setup
	@cmake --preset fuzz >/dev/null
	@cmake --build --preset fuzz

# Every fuzz harness for FUZZ_SECONDS seconds each (default 60).
FUZZ_SECONDS ?= 60
fuzz: build-fuzz
	@FUZZ_SECONDS=$(FUZZ_SECONDS) bash tools/fuzz.sh

# Every test, once normally and once under AddressSanitizer + UndefinedBehaviorSanitizer.
test: test-release test-asan

demo: build
	@bash tools/demo.sh

bench: setup
	@cmake --preset bench >/dev/null
	@cmake --build --preset bench
	@bash bench/run.sh

clean:
	rm -rf build build-asan build-bench build-fuzz
