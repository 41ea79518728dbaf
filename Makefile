# Front door of the build. Every target configures its own CMake build tree.
BUILD      ?= build
PREFIX     ?= /usr/local
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
GENERATOR  := $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")
CMAKE_ARGS ?=
# The parts whose Debian packages (packages.txt) make build, make test and
# make demo need. BUILD_PARTS=build builds the library without the command.
BUILD_PARTS ?= build cli
TEST_PARTS ?= build test bench cli python
DEMO_PARTS ?= build cli python

.PHONY: all build test test-asan test-tsan fuzz bench bench-exact demo install clean prerequisites prerequisites-build prerequisites-demo

all: build

build: prerequisites-build
	cmake -S . -B $(BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=Release $(CMAKE_ARGS)
	cmake --build $(BUILD) -j $(JOBS)

# Installs the missing packages when run as root, else stops with the
# apt-get line to run.
prerequisites:
	bash .ci/prerequisites $(TEST_PARTS)

prerequisites-build:
	bash .ci/prerequisites $(BUILD_PARTS)

prerequisites-demo:
	bash .ci/prerequisites $(DEMO_PARTS)

test: prerequisites build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# AddressSanitizer and UndefinedBehaviorSanitizer over the whole suite,
# stopping at the first error.
test-asan:
	$(MAKE) test BUILD=build-asan CMAKE_ARGS="-DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVANE_SANITIZE=address $(CMAKE_ARGS)"

# ThreadSanitizer over the concurrency tests.
test-tsan: prerequisites
	cmake -S . -B build-tsan $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVANE_SANITIZE=thread $(CMAKE_ARGS)
	cmake --build build-tsan -j $(JOBS)
	ctest --test-dir build-tsan --output-on-failure -j $(JOBS) -L concurrency

clean:
	rm -rf build build-asan build-tsan build-bench build-fuzz

# libFuzzer over the entry points for a bounded time (FUZZ_SECONDS).
FUZZ_SECONDS ?= 60
fuzz:
	bash tests/fuzz/run.sh $(FUZZ_SECONDS)

# Google Benchmark, Release build; writes docs/performance.md.
bench:
	bash bench/run.sh

# The one-statistic p against an independent exact count beyond the double
# range and beyond 2^128 paths; rewrites its section of docs/performance.md.
bench-exact:
	bash bench/run.sh --exact

# The main job on the shipped example data.
demo: prerequisites-demo build
	bash examples/demo.sh $(BUILD)

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)
