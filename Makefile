# make run    builds Brindle and starts it
# make test   builds it and runs every test
# make build  builds only; make deps installs the Debian packages the build needs

BUILD ?= build
JOBS ?= $(shell nproc)
BUILD_TYPE ?= RelWithDebInfo
ARGS ?=

.PHONY: all deps configure build run test clean

all: build

deps:
	scripts/setup

configure: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE)

build: configure
	cmake --build $(BUILD) -j$(JOBS)

run: build
	scripts/demo $(BUILD) $(ARGS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j$(JOBS)

clean:
	rm -rf $(BUILD)

# make bench  builds it and runs the benchmarks; they are not part of make test
.PHONY: bench
bench: build
	@test -x $(BUILD)/brindle_bench || { echo "make bench: Google Benchmark is missing (libbenchmark-dev); make deps installs it" >&2; exit 1; }
	$(BUILD)/brindle_bench
	$(BUILD)/brindle_upload_bench
	$(BUILD)/brindle_capture_bench
	$(BUILD)/brindle_camera_bench
