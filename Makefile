# Orvane: `make run` builds and starts the application, `make test` builds and runs every test.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
# `make install` and `make package` use a Release build of their own, which never looks for
# .env files in the source tree.
PACKAGE_BUILD_DIR ?= $(BUILD_DIR)-package
PREFIX ?= /usr/local
DESTDIR ?=

.PHONY: deps configure build run test fuzz-check bench package-build install package clean

deps:
	bash scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	@if [ -x $(BUILD_DIR)/src/orvane ]; then exec $(BUILD_DIR)/src/orvane; \
	else echo "The application window is not built yet: the build finished, nothing to start."; fi

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) --timeout 600

fuzz-check: deps
	JOBS=$(JOBS) bash scripts/fuzz-regression.sh

bench: deps
	cmake -S . -B $(BUILD_DIR)-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVANE_BUILD_BENCH=ON -DORVANE_BUILD_TESTS=OFF
	cmake --build $(BUILD_DIR)-bench -j $(JOBS)
	@for b in $(BUILD_DIR)-bench/bench/orvane_*_bench; do echo "== $$b"; $$b || exit 1; done

package-build: deps
	cmake -S . -B $(PACKAGE_BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVANE_DEV_BUILD=OFF -DORVANE_BUILD_TESTS=OFF $(CMAKE_FLAGS)
	cmake --build $(PACKAGE_BUILD_DIR) -j $(JOBS)

install: package-build
	DESTDIR="$(DESTDIR)" cmake --install $(PACKAGE_BUILD_DIR) --prefix "$(PREFIX)" --strip

package: package-build
	cd $(PACKAGE_BUILD_DIR) && cpack -G DEB
	@ls $(PACKAGE_BUILD_DIR)/orvane_*.deb

clean:
	rm -rf $(BUILD_DIR) $(BUILD_DIR)-bench $(PACKAGE_BUILD_DIR)
