# make run         builds Brindle, its decoder and the back-office simulator (nothing else) and starts the demo
# make test        builds everything, the tests included, and runs every test
# make build       builds everything; make deps installs the Debian packages the build needs
# make demo-reset  forgets what the demo app received and saved (its documents, config and the simulator's records)

BUILD ?= build
JOBS ?= $(shell nproc)
BUILD_TYPE ?= RelWithDebInfo
ARGS ?=

.PHONY: all deps configure build app run test clean demo-reset

all: build

deps:
	scripts/setup

configure: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE)

build: configure
	cmake --build $(BUILD) -j$(JOBS)

# brindle-demo: only what scripts/demo starts; the tests and the benchmarks wait for make test or make build.
app: configure
	cmake --build $(BUILD) -j$(JOBS) --target brindle-demo

run: app
	scripts/demo $(BUILD) $(ARGS)

demo-reset:
	rm -rf $(BUILD)/demo/documents $(BUILD)/demo/config $(BUILD)/demo/record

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
	$(BUILD)/brindle_comms_bench
	$(BUILD)/brindle_startup_bench
	$(BUILD)/brindle_capture_bench
	$(BUILD)/brindle_camera_bench
