# Velmora: the two commands that matter are `make run` and `make test`.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
PREFIX ?= /usr/local
DESTDIR ?=
LISTEN ?=
NOCAP ?=

.PHONY: all deps build program test run install uninstall asan tsan fuzz bench format format-check layers clean

all: build

deps:
	@scripts/install-deps

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

test: build format-check layers
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

program: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS) --target velmora

# make run LISTEN=127.0.0.1:5353 listens there instead of 0.0.0.0:53.
run: program
	@scripts/run-server $(BUILD)/velmora $(if $(LISTEN),--listen $(LISTEN))

# The program, its tray module, launcher, icon, manual page and system
# service under PREFIX; DESTDIR stages the tree for a package. Run as root
# without DESTDIR it grants the program cap_net_bind_service (port 53 for
# every user); NOCAP=1 leaves that out.
install: program
	DESTDIR="$(DESTDIR)" NOCAP="$(NOCAP)" cmake --install $(BUILD) --prefix "$(PREFIX)"

uninstall:
	@while read -r file; do \
	  rm -fv "$(DESTDIR)$(PREFIX)/$$file"; \
	done < dist/installed-files
	@rmdir "$(DESTDIR)$(PREFIX)/lib/velmora" "$(DESTDIR)$(PREFIX)/share/doc/velmora" 2>/dev/null || true

# The sanitizer builds configure their folder every time, so that their flags
# hold even when the folder was configured otherwise before. Qt's libraries
# are not built for ThreadSanitizer, so its run leaves the tray front end out.
ASAN_FLAGS = -DVELMORA_SANITIZE=asan -DCMAKE_BUILD_TYPE=Debug -DVELMORA_BENCH=OFF -DVELMORA_TRAY=ON
TSAN_FLAGS = -DVELMORA_SANITIZE=tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_BENCH=OFF -DVELMORA_TRAY=OFF

asan: deps
	cmake -S . -B build-asan $(ASAN_FLAGS)
	$(MAKE) test BUILD=build-asan

tsan: deps
	cmake -S . -B build-tsan $(TSAN_FLAGS)
	$(MAKE) test BUILD=build-tsan

# libFuzzer with clang, ASan and UBSan: each target explores for FUZZ_SECONDS
# from its corpus in tests/fuzz/corpus (new finds stay in build-fuzz/).
FUZZ_SECONDS ?= 60
fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B build-fuzz -DVELMORA_FUZZ=ON -DVELMORA_SANITIZE=asan -DVELMORA_TRAY=OFF -DVELMORA_BENCH=OFF
	cmake --build build-fuzz -j $(JOBS) --target fuzz_request fuzz_zone fuzz_check
	for t in request zone check; do mkdir -p build-fuzz/corpus-$$t && \
	  build-fuzz/tests/fuzz_$$t -max_total_time=$(FUZZ_SECONDS) -artifact_prefix=build-fuzz/ \
	    build-fuzz/corpus-$$t tests/fuzz/corpus/$$t || exit 1; done

bench: build
	$(BUILD)/bench/velmora_bench
	scripts/bench-dnsperf $(BUILD)/velmora

FORMAT_FILES = $(shell git ls-files '*.cpp' '*.h' 2>/dev/null)

format:
	clang-format -i $(FORMAT_FILES)

format-check:
	@clang-format --dry-run -Werror $(FORMAT_FILES) && echo "format: clean"

# Each folder of src/ and tests/ includes only from the layers below it
# (the table in scripts/check-layers; every build runs it too).
layers:
	@scripts/check-layers

clean:
	rm -rf build build-asan build-tsan
