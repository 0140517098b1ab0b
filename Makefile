# The README's commands. Each sets up a fresh machine itself (Debian packages).
.PHONY: all setup build build-asan build-fuzz build-packager test test-release test-asan fuzz \
        fuzz-long demo bench clean format format-check \
        setup-windows windows test-windows dist-windows install deb

all: build

setup:
	@bash tools/setup.sh

build: setup
	@cmake --preset default >/dev/null
	@cmake --build --preset default

build-asan: setup
	@cmake --preset asan >/dev/null
	@cmake --build --preset asan

# The programs as a packager builds them: CMAKE_BUILD_TYPE=Release (-O3) with
# Debian's default flags (dpkg-buildflags) and no preset, so warnings stay
# warnings. Only the two programs, in build-pkg/.
build-packager: setup
	@cmake -S . -B build-pkg -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_C_FLAGS="$$(dpkg-buildflags --get CFLAGS) $$(dpkg-buildflags --get CPPFLAGS)" \
	  -DCMAKE_CXX_FLAGS="$$(dpkg-buildflags --get CXXFLAGS) $$(dpkg-buildflags --get CPPFLAGS)" \
	  -DCMAKE_EXE_LINKER_FLAGS="$$(dpkg-buildflags --get LDFLAGS)" >/dev/null
	@cmake --build build-pkg --target quarvel quarvel-builtin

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

# The same for long runs (FUZZ_SECONDS=3600 a harness by default), each harness's
# corpus kept from run to run outside the repository, in FUZZ_CORPUS_DIR.
FUZZ_CORPUS_DIR ?= $(or $(XDG_CACHE_HOME),$(HOME)/.cache)/quarvel-fuzz
fuzz-long: build-fuzz
	@FUZZ_SECONDS=$(if $(filter command line environment,$(origin FUZZ_SECONDS)),$(FUZZ_SECONDS),3600) \
	  FUZZ_CORPUS_DIR="$(FUZZ_CORPUS_DIR)" bash tools/fuzz.sh

# Every test, once normally and once under AddressSanitizer + UndefinedBehaviorSanitizer.
test: test-release test-asan

# Builds only what tools/demo.sh runs: the program and the generator of sample file
# systems (not the test suites).
demo: setup
	@cmake --preset default >/dev/null
	@cmake --build --preset default --target quarvel make_fs
	@bash tools/demo.sh

bench: setup
	@cmake --preset bench >/dev/null
	@cmake --build --preset bench
	@bash bench/run.sh

# Installs the programs, their man pages and the documentation under PREFIX
# (below DESTDIR when that is given, as packagers do). Needs only the build tools
# (compiler, cmake, ninja, libxml2): a Release build in build-install/ without the
# tests, built with the compiler's and the packager's own flags.
PREFIX ?= /usr/local
DESTDIR ?=
install:
	@bash tools/setup.sh install
	@cmake -S . -B build-install -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUARVEL_TESTS=OFF >/dev/null
	@cmake --build build-install --target quarvel quarvel-builtin man
	@DESTDIR="$(DESTDIR)" cmake --install build-install --prefix "$(PREFIX)"

# A Debian package of the same tree (build/package/quarvel_*.deb), checked by
# unpacking it into a scratch root and running the programs from there.
deb: setup
	@cmake --preset default >/dev/null
	@cmake --build --preset default --target quarvel quarvel-builtin man
	@rm -f build/package/quarvel_*.deb
	@cpack --config build/CPackConfig.cmake >/dev/null
	@bash tools/check-install.sh --deb build/package/quarvel_*.deb

# Windows: Quarvel.exe and quarvel-builtin.exe cross-built with mingw-w64 (64-bit,
# statically linked) into build-win/, tested under Wine, packed into a zip.
setup-windows:
	@bash tools/setup.sh windows

windows: setup-windows
	@cmake --preset windows >/dev/null
	@cmake --build --preset windows

# The unit tests' Windows build and the whole end-to-end suite against both .exe
# files, under Wine; the suite itself is a host program from build/.
test-windows: windows build
	@bash tools/test-windows.sh

dist-windows: windows
	@bash tools/dist-windows.sh

# Formatting by .clang-format over every C++ file of src/, tests/, bench/ and tools/:
# `format` rewrites them in place, `format-check` lists what differs and fails.
FORMAT_FILES = $(shell find src tests bench tools -type f \( -name '*.cpp' -o -name '*.h' \) | LC_ALL=C sort)
format:
	@bash tools/setup.sh format
	@clang-format -i $(FORMAT_FILES)

format-check:
	@bash tools/setup.sh format
	@clang-format --dry-run -Werror $(FORMAT_FILES)

clean:
	rm -rf build build-asan build-bench build-fuzz build-win build-install build-pkg
