# The two commands for a fresh machine:
#   make demo   - installs what is missing, builds, and sends the examples to the simulator
#   make test   - installs what is missing, builds both builds and runs every test
# (native with ctest, Windows under Wine with ctest, and the sanitizer build).

JOBS ?= $(shell nproc)
export WINEDEBUG := -all

.PHONY: all bootstrap host windows asan demo test check-layers test-host test-windows test-asan bench fuzz clean dist test-dist

all: host

bootstrap:
	@tools/bootstrap.sh

host: bootstrap
	cmake --preset host
	cmake --build --preset host -j $(JOBS)

windows: bootstrap
	cmake --preset windows
	cmake --build --preset windows -j $(JOBS)

asan: bootstrap
	cmake --preset host-asan
	cmake --build --preset host-asan -j $(JOBS)

# The Windows packages, into build/dist/: the MSI, the portable ZIP and their
# SHA256SUMS (tools/dist/make_dist.sh; signed when TM7XX_SIGN_PKCS12 is set).
# Only the three programs are built for it, not the tests.
dist: bootstrap
	cmake --preset windows
	cmake --build --preset windows -j $(JOBS) --target TM7xxGUtil tm7xx tm7xx-sim
	tools/dist/make_dist.sh build/windows build/dist

demo: host
	tools/demo.sh build/host

test-host: host
	ctest --preset host

# The Windows tests run under Wine on a virtual X display, so that dialogs can
# be created and driven.
test-windows: windows
	tools/wine-run.sh --prepare
	xvfb-run -a -s "-screen 0 1280x1024x24" ctest --preset windows

# The packages' tests (make dist's MSI and ZIP): the ZIP equals the MSI, the
# signatures, and the MSI installed, upgraded and removed under Wine.
test-dist: windows
	tools/wine-run.sh --prepare
	xvfb-run -a -s "-screen 0 1280x1024x24" ctest --preset windows -L dist

test-asan: asan
	ctest --preset host-asan

# Includes point only down the layers (docs/architecture.md); checked before
# anything is built, so an upward include fails at once.
check-layers: bootstrap
	python3 tools/check_layers.py

test: check-layers
	$(MAKE) test-host test-windows test-asan

bench: host
	build/host/bench/tm7xx-bench

# The operational log window under load, under Wine: 10,000 rows, the time per
# row of each block of 500.
.PHONY: bench-log-window
bench-log-window: windows
	tools/log-window-bench.sh build/windows

# Screenshots of TM7xxGUtil.exe under Wine on a virtual X display: the main
# window and the operational log, as PNGs in build/gui/.
.PHONY: gui
gui: windows
	tools/gui-shots.sh build/windows

# A live demo of TM7xxGUtil.exe against simulated network printers, with
# screenshots in build/gui-demo/; GUI_DEMO_VISIBLE=1 uses the real display.
.PHONY: gui-demo
gui-demo: windows
	tools/gui-demo.sh build/windows

fuzz: bootstrap
	cmake --preset host-fuzz
	cmake --build --preset host-fuzz -j $(JOBS)
	build/host-fuzz/fuzz/opl_fuzz -max_total_time=30 fuzz/corpus/opl
	build/host-fuzz/fuzz/sim_feed_fuzz -max_total_time=30 fuzz/corpus/opl
	build/host-fuzz/fuzz/zpl_fuzz -max_total_time=60 fuzz/corpus/zpl
	@# The whole conversion on cairo; undefined behaviour stops it like a crash.
	mkdir -p build/host-fuzz/corpus/zpl_render
	UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 LSAN_OPTIONS=suppressions=tests/lsan.supp \
	    build/host-fuzz/fuzz/zpl_render_fuzz \
	    -max_total_time=120 -timeout=10 -rss_limit_mb=1024 -dict=fuzz/zpl.dict \
	    build/host-fuzz/corpus/zpl_render fuzz/corpus/zpl examples/zpl
	@# The printer dialect's interpreter, from the label seeds and the carrier labels.
	mkdir -p build/host-fuzz/corpus/zpl_printer
	build/host-fuzz/fuzz/zpl_printer_fuzz -max_total_time=60 -timeout=10 -rss_limit_mb=1024 \
	    -dict=fuzz/zpl.dict build/host-fuzz/corpus/zpl_printer fuzz/corpus/zpl tests/zpl/labels
	build/host-fuzz/fuzz/replies_fuzz -max_total_time=30
	mkdir -p build/host-fuzz/corpus/trace
	build/host-fuzz/fuzz/trace_fuzz -max_total_time=30 build/host-fuzz/corpus/trace fuzz/corpus/trace
	@# The bitmap and script targets grow their corpora in the build folder and
	@# read the small seed sets in fuzz/corpus.
	mkdir -p build/host-fuzz/corpus/bitmap build/host-fuzz/corpus/script
	build/host-fuzz/fuzz/bitmap_fuzz -max_total_time=60 build/host-fuzz/corpus/bitmap fuzz/corpus/bitmap
	build/host-fuzz/fuzz/script_fuzz -max_total_time=60 -dict=fuzz/script.dict \
	    build/host-fuzz/corpus/script fuzz/corpus/script
	@# The ^GF decoder, from a few seeds of each form.
	mkdir -p build/host-fuzz/corpus/graphic_field
	build/host-fuzz/fuzz/graphic_field_fuzz -max_total_time=60 -rss_limit_mb=1024 \
	    build/host-fuzz/corpus/graphic_field fuzz/corpus/graphic_field

clean:
	rm -rf build
