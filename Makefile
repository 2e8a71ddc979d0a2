# Entry points for people and CI. Everything else lives in CMake.
BUILD_DIR ?= build
BENCH_DIR ?= build-bench
JOBS      ?= $(shell nproc)

.PHONY: all deps build test bench run clean

all: build

deps:
	@bash scripts/install-deps.sh

# The test build compiles the benchmarks too (without running them), so they
# never fall behind the code.
build: deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Debug -DHOST_SANITIZE=ON -DHOST_BENCH=ON
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	cd $(BUILD_DIR) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure -j $(JOBS)

bench: deps
	cmake -S . -B $(BENCH_DIR) -DCMAKE_BUILD_TYPE=Release -DHOST_SANITIZE=OFF -DHOST_BENCH=ON
	cmake --build $(BENCH_DIR) -j $(JOBS)
	@for b in $(BENCH_DIR)/bench/*_bench; do echo "== $$b"; $$b; done

run: deps
	@echo "The application shell is not built yet; 'make run' arrives with it."
	@exit 1

clean:
	rm -rf $(BUILD_DIR) $(BENCH_DIR)
