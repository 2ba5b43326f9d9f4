# Builds with CMake; see README.md.
BUILD ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
JOBS ?= $(shell nproc)
# The builds of `make build`, `make test` and `make fuzz` fail on warnings;
# a plain CMake build only reports them.
WERROR = -DREVARO_WERROR=ON

.PHONY: all demo try test deps build bench fuzz clean
FUZZ_SECONDS ?= 60

all: build

# Installs what a fresh Debian machine lacks to build and test.
deps:
	@./scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(WERROR)
	cmake --build $(BUILD) -j $(JOBS)

# Builds the library and runs its main job.
demo: build
	./$(BUILD)/revaro_demo

# Builds the tool and runs its main job on a real file: packs a copy of the
# system's package list, shows it before and after, and checks that the
# content comes back byte for byte.
TRY_FILE ?= /var/lib/dpkg/status
REVARO_TOOL = ./$(BUILD)/tools/revaro/revaro
try: build
	cp $(TRY_FILE) $(BUILD)/try.txt
	$(REVARO_TOOL) info $(BUILD)/try.txt
	$(REVARO_TOOL) pack $(BUILD)/try.txt
	$(REVARO_TOOL) info $(BUILD)/try.txt
	$(REVARO_TOOL) cat $(BUILD)/try.txt | cmp - $(TRY_FILE)
	@echo "revaro cat gives back the original, byte for byte"

# Builds with -Werror and runs the whole suite, then again under
# AddressSanitizer and UndefinedBehaviorSanitizer and once more under
# ThreadSanitizer (both built with clang).
test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	CC=clang CXX=clang++ cmake -S . -B $(ASAN_BUILD) -G Ninja \
	  -DCMAKE_BUILD_TYPE=Debug -DREVARO_SANITIZE=ON $(WERROR)
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ctest --output-on-failure -j $(JOBS)
	CC=clang CXX=clang++ cmake -S . -B $(TSAN_BUILD) -G Ninja \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DREVARO_TSAN=ON $(WERROR)
	cmake --build $(TSAN_BUILD) -j $(JOBS)
	cd $(TSAN_BUILD) && ctest --output-on-failure -j $(JOBS)
	$(MAKE) fuzz FUZZ_SECONDS=$(FUZZ_SECONDS)

bench: deps
	cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DREVARO_BENCH=ON -DREVARO_TESTS=OFF
	cmake --build build-bench -j $(JOBS)

# Builds the libFuzzer targets with clang and runs them all at once for
# FUZZ_SECONDS each, each from its seeds in fuzz/seeds/<name>/ when there
# are any.
fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DREVARO_FUZZ=ON -DREVARO_TESTS=OFF $(WERROR)
	cmake --build build-fuzz -j $(JOBS)
	@./scripts/run-fuzzers.sh build-fuzz/fuzz $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) build-bench build-fuzz
