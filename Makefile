# Entry points for people and CI. Everything else lives in CMake.
BUILD_DIR ?= build
BENCH_DIR ?= build-bench
FUZZ_DIR  ?= build-fuzz
TSA_DIR   ?= build-tsa
TSAN_DIR  ?= build-tsan
SOAK_DIR  ?= build-soak
SOAK_LANES    ?= 200
SOAK_REQUESTS ?= 1000
JOBS      ?= $(shell nproc)
# The time-out of a test that has none of its own (tests/CMakeLists.txt gives
# every test one): a hang fails the run with the test's name.
TEST_TIMEOUT ?= 120

.PHONY: all deps build test tsa tsan bench fuzz fuzz-check soak run clean

all: build

deps:
	@bash scripts/install-deps.sh

# The test build compiles the benchmarks too (without running them), so they
# never fall behind the code.
build: deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Debug -DHOST_SANITIZE=ON -DHOST_BENCH=ON
	cmake --build $(BUILD_DIR) -j $(JOBS)

# The tests, then the lock-checking compile (make tsa), the threaded tests
# under ThreadSanitizer (make tsan) and a short run of every fuzz program
# (make fuzz-check), so a landing that breaks any of them is caught by the
# same command.
test: build
	cd $(BUILD_DIR) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure -j $(JOBS) --timeout $(TEST_TIMEOUT)
	$(MAKE) tsa
	$(MAKE) tsan
	$(MAKE) fuzz-check

# Compiles every library, test, tool and benchmark with clang's lock checking
# (-Wthread-safety -Werror): a GUARDED_BY member touched without its lock fails
# the build. Nothing is run; make test calls it after the tests.
tsa:
	@bash scripts/install-deps.sh clang
	cmake -S . -B $(TSA_DIR) -DCMAKE_CXX_COMPILER=clang++ -DHOST_THREAD_SAFETY=ON -DHOST_BENCH=ON
	cmake --build $(TSA_DIR) -j $(JOBS)

# The test programs whose tests start threads (queues, sessions, workers, the
# socket server, the log writer, the whole road), built with ThreadSanitizer
# and run; a reported race fails the run. The suppressions file holds only
# races inside libraries we do not build, each with its reason.
TSAN_PROGRAMS = platform_tests core_tests parameters_tests records_tests lanes_tests lanesim_tests processor_tests wholeroad_tests
TSAN_LABELS   = ^(platform|core|parameters|records|lanes|lanesim|processor|wholeroad)$$
tsan:
	@bash scripts/install-deps.sh clang libclang-rt-14-dev
	cmake -S . -B $(TSAN_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DHOST_TSAN=ON
	cmake --build $(TSAN_DIR) -j $(JOBS) --target $(TSAN_PROGRAMS)
	cd $(TSAN_DIR) && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$(CURDIR)/scripts/tsan.supp" \
	  ctest --output-on-failure -j $(JOBS) --timeout $(TEST_TIMEOUT) -L '$(TSAN_LABELS)'

# The benchmarks only: the tests are built and run by make test (in Debug).
bench: deps
	cmake -S . -B $(BENCH_DIR) -DCMAKE_BUILD_TYPE=Release -DHOST_SANITIZE=OFF -DHOST_BENCH=ON -DHOST_TESTS=OFF
	cmake --build $(BENCH_DIR) -j $(JOBS)
	@for b in $(BENCH_DIR)/bench/*_bench; do echo "== $$b"; $$b; done

# libFuzzer programs (clang), one per parser of outside bytes; only they are
# built here. Run one by hand with, for example (new inputs go to the first
# folder, the seeds stay as they are):
#   mkdir -p build-fuzz/corpus && build-fuzz/fuzz/request_fuzz -max_total_time=300 \
#     -dict=fuzz/request.dict build-fuzz/corpus fuzz/corpus/request
fuzz:
	@bash scripts/install-deps.sh clang libclang-rt-14-dev
	cmake -S . -B $(FUZZ_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
	  -DHOST_FUZZ=ON -DHOST_TESTS=OFF
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target fuzzers

# A short run of every fuzz program (FUZZ_SECONDS each, default 30; JOBS at
# a time) from its seeds and dictionary; any crash, leak, time-out or broken
# invariant fails it. Part of make test.
fuzz-check: fuzz
	JOBS=$(JOBS) bash scripts/fuzz-check.sh $(FUZZ_DIR)

# Load with faults at full size on an optimised build: the headless host as
# its own process, SOAK_LANES lanes of SOAK_REQUESTS requests each (ctest runs
# a short form of the same program).
soak: deps
	cmake -S . -B $(SOAK_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHOST_SANITIZE=OFF
	cmake --build $(SOAK_DIR) -j $(JOBS) --target load_with_faults headless_host
	$(SOAK_DIR)/tests/load_with_faults --headless $(SOAK_DIR)/tools/headless_host \
	  --lanes $(SOAK_LANES) --requests $(SOAK_REQUESTS)

# The host in its window against the gateway simulator, with two simulated
# lanes selling; working folder $(BUILD_DIR)/run. Closing the window ends it.
run: deps
	BUILD_DIR=$(BUILD_DIR) JOBS=$(JOBS) bash scripts/run-host.sh

clean:
	rm -rf $(BUILD_DIR) $(BENCH_DIR) $(FUZZ_DIR) $(TSA_DIR) $(TSAN_DIR) $(SOAK_DIR)
