# The README's commands: `make run` and `make test`; `make bench` prints the figures;
# `make test-asan` and `make fuzz` for the sanitizer build and the fuzzers.
SHELL := /bin/bash
JOBS ?= $(shell nproc)
BUILD ?= build

.PHONY: bootstrap ui build run test test-asan fuzz test-cpp test-ui test-e2e bench clean

bootstrap:
	@scripts/bootstrap

ui: bootstrap
	@if [ -f ui/package.json ]; then cd ui && npm run --silent build; fi

build: ui
	@cmake --preset default >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@scripts/run

test: build
	@scripts/test

bench: build
	@scripts/bench

# Every C++ suite under AddressSanitizer + UndefinedBehaviorSanitizer (build-asan/).
test-asan: ui
	@scripts/test-asan

# Every fuzz target for FUZZ_SECONDS (30) each, clang + libFuzzer (build-fuzz/).
fuzz: ui
	@scripts/fuzz

clean:
	rm -rf $(BUILD) build-asan build-fuzz ui/dist
