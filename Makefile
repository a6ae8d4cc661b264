# The two everyday commands: `make run` and `make test`. Both install what is
# missing, then build (Release, Ninja) into build/release.
BUILD_DIR ?= build/release
CMAKE_FLAGS ?=
JOBS ?= 2

.PHONY: all setup test-tools configure build run test bench clean

all: build

setup:
	@./scripts/setup.sh --packages-only

# Tools only tests use (the BIDS validator), kept off the path of `make run`.
test-tools:
	@./scripts/setup.sh

configure: setup
	@mkdir -p $(BUILD_DIR)/.cmake/api/v1/query && touch $(BUILD_DIR)/.cmake/api/v1/query/codemodel-v2
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release \
	    -DOCU_BUILD_TESTS=ON -DOCU_BUILD_BENCHMARKS=ON $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	@./scripts/run.sh $(BUILD_DIR)

test: build test-tools
	@./scripts/test.sh $(BUILD_DIR) $(JOBS)

bench: build
	@for b in $(BUILD_DIR)/bin/*_bench; do echo "== $$b"; "$$b"; done

clean:
	rm -rf build
