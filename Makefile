# Two entry points for a new machine: `make run` and `make test`.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
# Extra CMake settings for the build directory, e.g. CMAKE_ARGS=-DQUORVANE_DEBUG_INFO=full for a
# debugger that shows variables.
CMAKE_ARGS ?=

.PHONY: run test stress build fuzz-build setup web bench fuzz clean

setup:
	@bash scripts/setup.sh

build: setup
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_ARGS) >/dev/null
	@cmake --build $(BUILD_DIR) -j $(JOBS)

web: setup
	@if [ -f web/package.json ]; then npm --prefix web run --silent build; fi

# The page is built before the native build, which compresses web/dist into the executable.
run: web build
	@bash scripts/run-app.sh $(BUILD_DIR)

# The fuzz target is compiled (not run) with the tests, so that it keeps building.
test: web build fuzz-build
	@BUILD_DIR=$(BUILD_DIR) JOBS=$(JOBS) bash scripts/run-tests.sh

# The whole suite three times on two cores kept busy by stress-ng (not part of `make test`);
# ROUNDS=N for another count.
stress: web build
	@BUILD_DIR=$(BUILD_DIR) bash scripts/stress-tests.sh $(ROUNDS)

bench: build
	@bash bench/run.sh $(BUILD_DIR)

# The decoder's libFuzzer target, 60 s, in its own clang build directory (`make test` only builds it).
fuzz: setup
	@JOBS=$(JOBS) CMAKE_ARGS="$(CMAKE_ARGS)" bash scripts/fuzz.sh

fuzz-build: setup
	@JOBS=$(JOBS) CMAKE_ARGS="$(CMAKE_ARGS)" bash scripts/fuzz.sh --build-only

clean:
	rm -rf $(BUILD_DIR) build-fuzz web/dist
