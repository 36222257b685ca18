# The README's commands: `make run` and `make test`; `make bench` prints the figures;
# `make test-asan`, `make test-tsan` and `make fuzz` for the sanitizer builds and the fuzzers.
SHELL := /bin/bash
JOBS ?= $(shell nproc)
BUILD ?= build

.PHONY: bootstrap ui build run test test-asan test-tsan fuzz test-cpp test-ui test-e2e bench clean

# Each step prints how long it took (scripts/timed).
bootstrap:
	@scripts/timed "package set-up" scripts/bootstrap

ui: bootstrap
	@if [ -f ui/package.json ]; then scripts/timed "interface bundle" sh -c 'cd ui && npm run --silent build'; fi

build: ui
	@scripts/timed --on-cores 2 "C++ build" sh -c 'cmake --preset default >/dev/null && cmake --build $(BUILD) -j $(JOBS)'

run: build
	@scripts/run

test: build
	@scripts/test

bench: build
	@scripts/bench

# The suites that own threads and coroutines under ThreadSanitizer (build-tsan/).
test-tsan: ui
	@scripts/test-tsan

# Every C++ suite under AddressSanitizer + UndefinedBehaviorSanitizer (build-asan/).
test-asan: ui
	@scripts/test-asan

# Every fuzz target for FUZZ_SECONDS (30) each, clang + libFuzzer (build-fuzz/).
fuzz: ui
	@scripts/fuzz

clean:
	rm -rf $(BUILD) build-asan build-tsan build-fuzz ui/dist
