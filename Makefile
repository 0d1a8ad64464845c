# make run         builds Brindle, its decoder and the back-office simulator (nothing else) and starts the demo
# make test        builds everything, the tests included, and runs every test
# make build       builds everything; make deps installs the Debian packages the build needs
# make demo-reset  forgets what the demo app received and saved (its documents, config and the simulator's records)
# make package     builds everything and makes the Debian package in the build folder (CPack)

BUILD ?= build
JOBS ?= $(shell nproc)
BUILD_TYPE ?= RelWithDebInfo
ARGS ?=

.PHONY: all deps configure build app run test clean demo-reset package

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

package: build
	cmake --build $(BUILD) --target package

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j$(JOBS)

clean:
	rm -rf $(BUILD)

# make bench  builds it and runs the benchmarks; they are not part of make test
.PHONY: bench
bench: build
	cmake --build $(BUILD) -j$(JOBS) --target brindle_benches
	@test -x $(BUILD)/brindle_bench || { echo "make bench: Google Benchmark is missing (libbenchmark-dev); make deps installs it" >&2; exit 1; }
	@rm -f $(BUILD)/bench-figures.txt
	@for b in brindle_bench brindle_upload_bench brindle_comms_bench brindle_startup_bench brindle_capture_bench \
	          brindle_scansignal_bench brindle_camera_bench $$(test -x $(BUILD)/brindle_window_bench && echo brindle_window_bench); do \
	    echo "== $$b"; \
	    { $(BUILD)/$$b; echo $$? > $(BUILD)/bench-rc; } 2>&1 | tee -a $(BUILD)/bench-figures.txt; \
	    rc=$$(cat $(BUILD)/bench-rc); [ "$$rc" = 0 ] || { echo "make bench: $$b failed ($$rc)" >&2; exit 1; }; \
	done
	@echo "== the figures the app is held to (goals: startup_100k_over_empty <= 1.5, load_peak_extra_mb_over_file_mb <= 1.2,"
	@echo "   getdata_products_vs_curl_ratio <= 1.5, upload_vs_curl_ratio <= 1.3, inflight_wakeups_per_s <= 20, load_vs_nlohmann_ratio < 0.15,"
	@echo "   decode_ms_per_frame <= 5, decode_ms_worst <= 25, hard_frames_read_ratio >= 1.0, scan_to_signal_us < 10000,"
	@echo "   getdata_memory_vs_curl_ratio <= 1.5, window_scan_to_frame_ms <= 2, window_wait_cpu_percent <= 1, window_wait_switches_per_s <= 40,"
	@echo "   getdata_peak_extra_over_answer <= 1.2, first_start_from_json_over_empty <= 2, preview_cpu_percent_30fps <= 10,"
	@echo "   window_upload_vs_curl_ratio <= 1.2; each _2cores the same pinned to two cores)"
	@grep -E '^(startup_100k_over_empty|load_peak_extra_mb_over_file_mb|getdata_products_vs_curl_ratio|upload_vs_curl_ratio|upload_vs_curl_ratio_2cores|inflight_wakeups_per_s|load_vs_nlohmann_ratio|decode_ms_per_frame|decode_ms_worst|hard_frames_read_ratio|scan_to_signal_us|getdata_memory_vs_curl_ratio|getdata_memory_vs_curl_ratio_2cores|window_scan_to_frame_ms|window_scan_to_frame_ms_2cores|window_wait_cpu_percent|window_wait_cpu_percent_2cores|window_wait_switches_per_s|window_wait_switches_per_s_2cores|getdata_peak_extra_over_answer|getdata_peak_extra_over_answer_2cores|first_start_from_json_over_empty|first_start_from_json_over_empty_2cores|preview_cpu_percent_30fps|preview_cpu_percent_30fps_2cores|window_upload_vs_curl_ratio|window_upload_vs_curl_ratio_2cores):' $(BUILD)/bench-figures.txt
