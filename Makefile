# The commands a user types; each one installs what is missing first.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: deps configure build demo test test-openssl bench fuzz memcheck sanitize clean

deps:
	@bash scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

demo: build
	@bash scripts/demo.sh $(BUILD)

test: build
	@cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)
	@bash scripts/tested-components.sh $(BUILD)

# The tests that run AES-SIV end to end once more on its portable engine
# (OpenSSL's, as on a processor without AES-NI): PELORIUM_AES_ENGINE=openssl.
SIV_TESTS ?= Siv|siv|python\.
test-openssl: build
	@cd $(BUILD) && QT_QPA_PLATFORM=offscreen PELORIUM_AES_ENGINE=openssl \
	  ctest --output-on-failure -j $(JOBS) -R '$(SIV_TESTS)'

# Tests once more under AddressSanitizer and UndefinedBehaviorSanitizer.
sanitize: deps
	@cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPELORIUM_SANITIZE=ON >/dev/null
	@cmake --build build-asan -j $(JOBS)
	@cd build-asan && QT_QPA_PLATFORM=offscreen \
	  ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:fast_unwind_on_malloc=0 \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp:print_suppressions=0 \
	  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 ctest --output-on-failure -j $(JOBS)
	@bash scripts/tested-components.sh build-asan

# The end-to-end tests of pelorium run and new under valgrind memcheck.
memcheck:
	@bash scripts/install-deps.sh --memcheck
	@bash scripts/memcheck.sh build-memcheck $(JOBS)

# Release build of bench/, run side by side with the peers.
bench:
	@bash scripts/install-deps.sh --bench
	@cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELORIUM_BENCH=ON >/dev/null
	@cmake --build build-bench -j $(JOBS)
	@bash scripts/bench.sh build-bench

# libFuzzer targets under ASan and UBSan, each run for FUZZ_SECONDS.
FUZZ_SECONDS ?= 60
fuzz:
	@bash scripts/install-deps.sh --fuzz
	@CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DPELORIUM_FUZZ=ON -DPELORIUM_TESTS=OFF >/dev/null
	@cmake --build build-fuzz -j $(JOBS)
	@bash scripts/fuzz.sh build-fuzz $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD) build-asan build-bench build-fuzz build-memcheck
