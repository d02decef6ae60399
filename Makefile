# The two entry points of a fresh checkout: `make demo` and `make test`.
# Both install what is missing, configure and build first: the
# demonstration only the program and what it needs, the tests everything.

BUILD      ?= build
ASAN_BUILD ?= build-asan
RELEASE_BUILD ?= build-release
JOBS       ?= $(shell nproc)
DEMO_DIR   ?= out/demo
FUZZ_BUILD ?= build-fuzz
# Seconds for each fuzz target in `make fuzz`; inputs for each in the
# short run of `make test`, which is the same on every run.
FUZZ_SECONDS ?= 60
FUZZ_TEST_RUNS ?= 2000

.PHONY: all deps demo-deps build demo-build test test-as-user test-asan fuzz-build fuzz test-fuzz demo release-build bench clean

all: build

deps:
	@tools/install-deps.sh

demo-deps:
	@tools/install-deps.sh demo

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORANTH_TESTS=ON
	cmake --build $(BUILD) -j $(JOBS)

# The program and the generator alone. A build that has its tests keeps
# them: the demonstration configures only a build that is not there yet.
demo-build: demo-deps
	@[ -f $(BUILD)/CMakeCache.txt ] || \
	  cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORANTH_TESTS=OFF
	cmake --build $(BUILD) -j $(JOBS) --target velmoranth make_fax_wav

# The test suite, then the same suite built with AddressSanitizer and
# UndefinedBehaviorSanitizer, then a short run of each fuzz target. A test
# that hangs fails after 15 minutes rather than holding the whole run.
test: build
	ctest --test-dir $(BUILD) --output-on-failure --timeout 900 -j $(JOBS)
	$(MAKE) --no-print-directory test-as-user
	$(MAKE) --no-print-directory test-asan
	$(MAKE) --no-print-directory test-fuzz

# As root a permission failure cannot be made, so the file-handle tests,
# the failed saves and the unattended runs' faults run once more as an
# ordinary user where one can reach the build: by its full path, as the
# tests start the program (a clone in root's home is out of its reach).
test-as-user:
	@if [ "$$(id -u)" != 0 ] || ! command -v runuser >/dev/null; then :; \
	elif ! runuser -u nobody -- test -x $(abspath $(BUILD))/velmoranth 2>/dev/null; then \
	  echo "test-as-user: skipped: the user nobody cannot reach $(abspath $(BUILD))"; \
	else \
	  runuser -u nobody -- $(BUILD)/velmoranth_pc_tests --gtest_filter='DosFilesTest.*' --gtest_brief=1 && \
	  runuser -u nobody -- $(BUILD)/velmoranth_system_tests --gtest_filter='*FailedSaveTest.*' --gtest_brief=1 && \
	  runuser -u nobody -- $(BUILD)/velmoranth_host_tests \
	    --gtest_filter='*UnattendedFaults.*:*UnattendedSignals.*:FileSet.*:*TakenNameTest.*:*OverwriteRefusesTest.*:*OutputFolderTest.*' \
	    --gtest_brief=1; \
	fi

test-asan: deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DVELMORANTH_SANITIZE=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ctest --test-dir $(ASAN_BUILD) --output-on-failure --timeout 900 -j $(JOBS)

# The libFuzzer targets, built with clang under ASan and UBSan.
fuzz-build: deps
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_COMPILER=clang++ -DVELMORANTH_FUZZ=ON
	cmake --build $(FUZZ_BUILD) -j $(JOBS)

fuzz: fuzz-build
	tools/fuzz.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

test-fuzz: fuzz-build
	tools/fuzz.sh --runs $(FUZZ_TEST_RUNS) $(FUZZ_BUILD)

# The demonstration: the test chart's transmission as --signal demo sends
# it. In the window, in real time, where there is a graphical display; in
# the terminal view when there is a terminal and no graphical display
# (--ppm 300 makes the source's clock match the receiver's start rate, so
# that the chart comes out straight); otherwise
# (20 dB of noise in 3 kHz, slow fading) written to a recording, then
# decoded unattended, the clock corrected from the phasing lines.
demo:
	@[ -x $(BUILD)/velmoranth ] || \
	  echo 'A first run installs what velmoranth needs and builds it: a few minutes.'
	@$(MAKE) --no-print-directory demo-build
	mkdir -p $(DEMO_DIR)
	@if [ -n "$$DISPLAY$$WAYLAND_DISPLAY" ]; then \
	  echo 'At the title press any key, then a: the receiver waits for the chart and draws it; e exits.'; \
	  $(BUILD)/velmoranth --display window --signal demo --ppm 300; \
	elif [ -t 0 ] && [ -t 1 ]; then \
	  printf 'At the title press any key, then a: the receiver waits for the chart and draws it; e exits.\nPress Enter to start. '; \
	  read -r _; \
	  $(BUILD)/velmoranth --display terminal --signal demo --ppm 300; \
	else \
	  $(BUILD)/make_fax_wav --test-chart --snr 20 --fading 0.4 $(DEMO_DIR)/demo.wav && \
	  $(BUILD)/velmoranth --decode $(DEMO_DIR)/demo.wav --out $(DEMO_DIR)/chart.tif --ppm auto && \
	  echo "The received chart: $(DEMO_DIR)/chart.png"; \
	fi

# What the benchmarks run, built as a Release build: the type packagers
# and most users pick, to be as fast as the default.
release-build: deps
	cmake -S . -B $(RELEASE_BUILD) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(RELEASE_BUILD) -j $(JOBS) --target velmoranth velmoranth_bench read_recording make_fax_wav

# Every benchmark for the default and the Release build side by side, then
# the fuzz targets' inputs a second: one table of their figures; then the
# decode across sample rates (a few minutes).
bench: build release-build fuzz-build
	FUZZ_BUILD=$(FUZZ_BUILD) FUZZ_RUNS=$(FUZZ_TEST_RUNS) bench/bench.sh $(BUILD) $(RELEASE_BUILD)
	bench/rates.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(RELEASE_BUILD) $(FUZZ_BUILD) out
