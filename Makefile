# Builds with CMake; see README.md.
BUILD ?= build
ASAN_BUILD ?= build-asan
JOBS ?= $(shell nproc)

.PHONY: all demo test deps build check-asan bench fuzz clean

all: build

# Installs what a fresh Debian machine lacks to build and test.
deps:
	@./scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

# Builds the library and runs its main job.
demo: build
	./$(BUILD)/revaro_demo

# Builds with -Werror and runs the whole suite, then again under
# AddressSanitizer and UndefinedBehaviorSanitizer (built with clang).
test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	CC=clang CXX=clang++ cmake -S . -B $(ASAN_BUILD) -G Ninja \
	  -DCMAKE_BUILD_TYPE=Debug -DREVARO_SANITIZE=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ctest --output-on-failure -j $(JOBS)

bench: deps
	cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DREVARO_BENCH=ON -DREVARO_TESTS=OFF
	cmake --build build-bench -j $(JOBS)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) build-bench build-fuzz
