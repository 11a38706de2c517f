# make        builds build/bin/varnodel.exe (and what the tests run)
# make run    installs what is missing, builds, and starts Varnodel under Wine
# make test   installs what is missing, builds, and runs every test
# make bench  runs the benchmarks
.PHONY: all build deps run test bench clean

all: build

build:
	scripts/build.sh

deps:
	scripts/install-deps.sh

run: deps
	scripts/run.sh

test: deps
	scripts/test.sh

bench: deps
	scripts/bench.sh

clean:
	rm -rf build
