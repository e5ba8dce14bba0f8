# make run: set up, build and start orvik.  make install: put orvik on the PATH (PREFIX, DESTDIR).
# make test: set up, build, run every test (also under ASan/UBSan, and once more built with clang).
JOBS    ?= $(shell nproc)
PREFIX  ?= /usr/local
WERROR  := $(if $(CI),ON,OFF)
APP     := build/app
RELEASE := build/release
ASAN    := build/asan
CLANG   := build/clang
FUZZ    := build/fuzz
CMAKE_FLAGS := -G Ninja -DORVIK_WERROR=$(WERROR)

.PHONY: all deps-run deps-test build-app build build-asan build-clang build-fuzz run install test test-release \
        test-asan test-clang fuzz fuzz-smoke bench clean

all: build-app

deps-run:
	@./scripts/deps.sh run

deps-test:
	@./scripts/deps.sh test

# The program alone: no tests, no benchmarks, nothing that only they need.
build-app: deps-run
	@cmake -S . -B $(APP) $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Release -DORVIK_TESTS=OFF -DORVIK_BENCH=OFF \
	  -DCMAKE_INSTALL_PREFIX=$(PREFIX) >/dev/null
	@cmake --build $(APP) -j $(JOBS) --target orvik

build: deps-test
	@cmake -S . -B $(RELEASE) $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(RELEASE) -j $(JOBS)

build-asan: deps-test
	@cmake -S . -B $(ASAN) $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Debug -DORVIK_SANITIZE=ON -DORVIK_BENCH=OFF >/dev/null
	@cmake --build $(ASAN) -j $(JOBS)

build-clang: deps-test
	@cmake -S . -B $(CLANG) $(CMAKE_FLAGS) -DCMAKE_CXX_COMPILER=clang++-16 -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(CLANG) -j $(JOBS)

build-fuzz: deps-test
	@cmake -S . -B $(FUZZ) $(CMAKE_FLAGS) -DCMAKE_CXX_COMPILER=clang++-16 -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVIK_FUZZ=ON >/dev/null
	@cmake --build $(FUZZ) -j $(JOBS)

run: build-app
	@exec $(APP)/cli/orvik

install: build-app
	@cmake --install $(APP) --prefix $(PREFIX)

test-release: build
	ctest --test-dir $(RELEASE) --output-on-failure -j $(JOBS)

test-asan: build-asan
	ctest --test-dir $(ASAN) --output-on-failure -j $(JOBS) -LE e2e

test-clang: build-clang
	ctest --test-dir $(CLANG) --output-on-failure -j $(JOBS) -LE e2e

fuzz-smoke: build-fuzz
	@./scripts/fuzz.sh $(FUZZ) 20

fuzz: build-fuzz
	@./scripts/fuzz.sh $(FUZZ) $(or $(SECONDS),300)

# The program alone is built too, so the set-up of make run and make install stays sound.
test: build-app test-release test-asan test-clang fuzz-smoke

bench: build
	@./scripts/bench.sh $(RELEASE)

clean:
	rm -rf build
