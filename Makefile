# Front door: `make run` starts the application, `make test` runs every test.
BUILD ?= build
JOBS ?= $(shell nproc)

FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_JOBS ?= 4

.PHONY: all setup configure build run test bench fuzz clean

all: build

setup:
	scripts/install-deps
	@if [ -f ui/package-lock.json ]; then scripts/ui-deps; fi

configure: setup
	@if [ ! -f $(BUILD)/build.ninja ]; then cmake -S . -B $(BUILD) -G Ninja; fi

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/brelvane

test: build
	ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure --no-tests=error

bench: build
	cmake --build $(BUILD) -j $(JOBS) --target benchmarks
	scripts/run-benchmarks $(BUILD)

# Every fuzz target for FUZZ_SECONDS, FUZZ_JOBS at once (FUZZ_TARGETS names a few).
fuzz: configure
	scripts/run-fuzz $(BUILD) $(FUZZ_BUILD) $(FUZZ_SECONDS) $(FUZZ_JOBS) $(FUZZ_TARGETS)

clean:
	rm -rf $(BUILD) $(FUZZ_BUILD)
