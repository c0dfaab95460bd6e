# The commands a newcomer types. Everything is built with CMake under build/ (and build-asan/
# for the sanitizer run of the test suite); the programs end up in build/. Each command first
# runs prerequisites.sh, which installs what is missing or names it and stops.
JOBS  ?= $(shell nproc)
BUILD ?= build
ASAN  ?= build-asan
TSAN  ?= build-tsan
FUZZ  ?= build-fuzz
CAP   ?= build-cap
# The raised capacities of test-capacity: a 1440 x 720 field, 200 levels a set.
CAP_MAXX   ?= 1036800
CAP_MAXLEV ?= 200
# Seconds per fuzz target, and parallel fuzzing processes per target.
FUZZ_SECONDS ?= 60
FUZZ_JOBS    ?= 1
FUZZ_TARGETS := record_reader recfile_reader codecs korvan_run nc_reader

PREREQ := sh ./prerequisites.sh
# The Python package is built for Debian's interpreter, the one its numpy, xarray and Dask
# belong to, even where another python3 comes first on PATH.
PYTHON ?= /usr/bin/python3
# configure DIR OPTIONS: CMake's configure step, showing only its "-- korvan:" lines (all of
# its output when it fails).
configure = mkdir -p $(1) && cmake -S . -B $(1) -DPython3_EXECUTABLE=$(PYTHON) $(2) >$(1)/configure.log 2>&1 || \
  { cat $(1)/configure.log; exit 1; }; grep '^-- korvan' $(1)/configure.log || true

.PHONY: all build test test-fast test-asan test-tsan test-capacity fuzz fuzz-build demo bench install clean tidy format-check

# make test (and so CI) treats every compiler warning as an error, and asks for the peers
# the tests run besides what the build needs (prerequisites.sh test).
WERROR := OFF
PREREQ_PARTS := build
test test-fast test-asan test-tsan test-capacity: WERROR := ON
test test-fast test-asan test-tsan test-capacity: PREREQ_PARTS := test

all: build

# The configure step names the optional parts it found (lines "-- korvan: ...").
# KORVAN_REQUIRE_ALL makes a missing one an error naming it, never a part left out.
build:
	$(PREREQ) $(PREREQ_PARTS)
	@$(call configure,$(BUILD),-DCMAKE_BUILD_TYPE=Release -DKORVAN_REQUIRE_ALL=ON -DKORVAN_WERROR=$(WERROR))
	cmake --build $(BUILD) -j $(JOBS)

# The whole suite, once as built for use and once under AddressSanitizer + UBSan; the tests
# of the threaded paths (the workers and every run of the built korvan) under ThreadSanitizer.
# The runs of korvan go once more on one and on two threads (KORVAN_THREADS), and once in a
# build of raised capacities (test-capacity).
test: test-fast test-asan test-tsan test-capacity

test-fast: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	cd $(BUILD) && for t in 1 2; do KORVAN_THREADS=$$t ctest --output-on-failure -j $(JOBS) \
	  -R 'Korvan|FuzzReplay' -E 'LargeRun' || exit 1; done

test-asan:
	$(PREREQ) test
	@$(call configure,$(ASAN),-DCMAKE_BUILD_TYPE=Debug -DKORVAN_SANITIZE=ON -DKORVAN_REQUIRE_ALL=ON -DKORVAN_WERROR=$(WERROR))
	cmake --build $(ASAN) -j $(JOBS)
	cd $(ASAN) && ASAN_OPTIONS=detect_leaks=0:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS)

# The ThreadSanitizer build makes only what its tests need: the tests of the workers, of
# their hand-overs and of the level pipeline, the record-file API's readers on two threads,
# the replay of the fuzz inputs (korvan's run in-process) and the e2e tests with korvan and
# its tools.
TSAN_TARGETS := platform_workers_test platform_handoff_test driver_level_pipeline_test fuzz_replay_test \
  recfile_threads_test platform_replace_test \
  $(patsubst tests/e2e/%.cpp,e2e_%,$(wildcard tests/e2e/*_test.cpp))
test-tsan:
	$(PREREQ) test
	@$(call configure,$(TSAN),-DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVAN_TSAN=ON -DKORVAN_REQUIRE_ALL=ON -DKORVAN_WERROR=$(WERROR))
	cmake --build $(TSAN) -j $(JOBS) --target $(TSAN_TARGETS)
	cd $(TSAN) && TSAN_OPTIONS=halt_on_error=1 ctest --output-on-failure -j $(JOBS) -R 'Workers|Handoff|LevelPipeline|Replace|Korvan|FuzzReplay|RecfileThreads' -E 'LargeRun'

# korvan's tests (its runs, the record-file API's time sum beside it, the fuzz replay, its
# help and sergen's bounds) in a build of raised capacities, where each capacity case meets
# the raised limit and a 1440 x 720 series is summed. Only what those tests need is built.
CAP_TARGETS := korvan sergen fuzz_replay_test driver_usage_test tools_sergen_test recfile_timesum_test \
  recfile_threads_test $(patsubst tests/e2e/%.cpp,e2e_%,$(wildcard tests/e2e/*_test.cpp))
test-capacity:
	$(PREREQ) test
	@$(call configure,$(CAP),-DCMAKE_BUILD_TYPE=Release -DKORVAN_REQUIRE_ALL=ON -DKORVAN_WERROR=$(WERROR) \
	  -DKORVAN_MAXX=$(CAP_MAXX) -DKORVAN_MAXLEV=$(CAP_MAXLEV))
	cmake --build $(CAP) -j $(JOBS) --target $(CAP_TARGETS)
	cd $(CAP) && ctest --output-on-failure -j $(JOBS) -R 'Korvan|RecfileThreads|TimeSum|FuzzReplay|Usage|Sergen' -E 'LargeRun'

# Each libFuzzer target for FUZZ_SECONDS, from the seed corpus and the regression inputs of
# tests/fuzz; new inputs stay in $(FUZZ)/corpus, a crashing input goes to $(FUZZ)/findings.
fuzz-build:
	$(PREREQ) fuzz build
	cmake -S . -B $(FUZZ) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
	  -DKORVAN_FUZZ=ON >/dev/null
	cmake --build $(FUZZ) -j $(JOBS) --target $(addprefix fuzz_,$(FUZZ_TARGETS))

fuzz: fuzz-build
	fuzz/run.sh $(FUZZ) $(FUZZ_SECONDS) $(FUZZ_JOBS) $(FUZZ_TARGETS)

# Only what the demo runs: korvan and sergen (no test framework, no netCDF needed).
# Warnings stay warnings here and in install, even where make test left -Werror in the cache.
demo:
	@$(PREREQ) demo
	@$(call configure,$(BUILD),-DCMAKE_BUILD_TYPE=Release -DKORVAN_REQUIRE_ALL=OFF -DKORVAN_WERROR=OFF)
	cmake --build $(BUILD) -j $(JOBS) --target korvan sergen
	@sh examples/demo.sh $(BUILD)

# Micro-benchmarks and the whole-process comparison with cp and cdo; installs what they need
# (cdo, hyperfine, time, libbenchmark-dev) when it is missing. Never part of `make test`.
bench:
	JOBS=$(JOBS) bash bench/run.sh build-bench

# Installs korvan, the tools, the library with its headers and CMake package, and the
# manual pages under PREFIX; only the build prerequisites are needed (no test framework).
# The Python package (module, Python files, korvan-VERSION.dist-info with the xarray engine's
# entry point) goes to PREFIX/lib/python3.X/dist-packages, where $(PYTHON) finds it.
PREFIX ?= /usr/local
install:
	@$(PREREQ) demo python
	@$(call configure,$(BUILD),-DCMAKE_BUILD_TYPE=Release -DKORVAN_REQUIRE_ALL=OFF -DKORVAN_WERROR=OFF)
	cmake --build $(BUILD) -j $(JOBS)
	cmake --install $(BUILD) --prefix $(PREFIX)

# The checks of .clang-tidy over the library, the driver, the tools and the inspection
# programs, as clang sees the build (one baseline build of the vector loops), with clang's
# check of the lock rules (-Wthread-safety: platform/thread_safety.h); then the format of
# every tracked source against .clang-format.
# The folders checked are those of .clang-tidy's HeaderFilterRegex, the same list for the
# sources and for the headers; a folder of C++ sources that is neither in it nor in
# TIDY_SKIP (the tests, the fuzz targets, the benchmarks, the examples) stops make tidy.
TIDY_DIRS := $(shell sed -n "s|^HeaderFilterRegex: '(\(.*\))/'|\1|p" .clang-tidy)
TIDY_SKIP := tests fuzz bench examples
tidy:
	@for d in $$(git ls-files '*.cpp' '*.h' | sed -n 's|/.*||p' | sort -u); do \
	  case " $(subst |, ,$(TIDY_DIRS)) $(TIDY_SKIP) " in *" $$d "*) ;; \
	  *) echo "make tidy: $$d/ is neither in .clang-tidy's HeaderFilterRegex nor in TIDY_SKIP"; exit 1 ;; esac; \
	done
	$(PREREQ) tidy build
	cmake -S . -B build-tidy -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DCMAKE_CXX_COMPILER=clang++ \
	  '-DCMAKE_CXX_FLAGS=-DKORVAN_NO_CLONES -Wthread-safety' >/dev/null
	run-clang-tidy -quiet -j $(JOBS) -p build-tidy '$(CURDIR)/($(TIDY_DIRS))/[^/]*\.cpp$$'
	$(MAKE) --no-print-directory format-check

# The format of every tracked C++ source, as CI checks it (clang-format -i FILE mends one).
format-check:
	git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run -Werror

clean:
	rm -rf $(BUILD) $(ASAN) $(TSAN) $(FUZZ) $(CAP) build-bench build-tidy
