#!/usr/bin/env python3
"""Runs Tarvel's benchmark cases and prints one table of medians, peak memory and ratios.

Each case is measured against a baseline in the same run and on the same data; the command
and its baseline run in turn (A B A B ...) after one warm-up pair that is not counted, and the
ratio is the median of the pairs' ratios, so a drift of the machine's speed during the run
moves both sides alike. Times are whole processes (wall clock), except where a bench program
times its own part (the duplicate scan, the watcher), which the table marks "in-process".
Peak memory is the operating system's accounting of the largest process of a run.

Started by bench/run, which builds the programs first; see bench/README.md.
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import app_memory

HERE = os.path.dirname(os.path.abspath(__file__))
MB = 1024 * 1024


class Run:
    def __init__(self, seconds, peak_bytes, output):
        self.seconds = seconds
        self.peak_bytes = peak_bytes
        self.output = output

    def value(self, key):
        for line in self.output.splitlines():
            if line.startswith(key + "="):
                return line.split("=", 1)[1]
        raise KeyError(f"{key} missing from output:\n{self.output}")


def run(command, env=None, cwd=None, keep_output=False):
    """One run of `command`: its wall time, its peak resident memory and (if kept) stdout."""
    out = tempfile.TemporaryFile() if keep_output else subprocess.DEVNULL
    start = time.perf_counter()
    process = subprocess.Popen(command, stdout=out, stderr=subprocess.PIPE, env=env, cwd=cwd)
    _, status, usage = os.wait4(process.pid, 0)
    seconds = time.perf_counter() - start
    process.returncode = os.waitstatus_to_exitcode(status)
    errors = process.stderr.read().decode(errors="replace")
    process.stderr.close()
    text = ""
    if keep_output:
        out.seek(0)
        text = out.read().decode(errors="replace")
        out.close()
    if process.returncode != 0:
        sys.exit(f"bench: {' '.join(command)} failed ({process.returncode}):\n{errors}{text}")
    return Run(seconds, usage.ru_maxrss * 1024, text)


def paired(runs, a, b, prepare_a=None, prepare_b=None):
    """`runs` counted pairs of a() and b() after one warm-up pair; each side's Run list."""
    a_runs, b_runs = [], []
    for index in range(runs + 1):
        if prepare_a:
            prepare_a()
        first = a()
        if prepare_b:
            prepare_b()
        second = b()
        if index > 0:
            a_runs.append(first)
            b_runs.append(second)
    return a_runs, b_runs


def median(values):
    return statistics.median(values)


def ratio_of_pairs(a_values, b_values):
    return median([a / b for a, b in zip(a_values, b_values)])


def fmt_seconds(value):
    return f"{value * 1000:.0f} ms" if value < 10 else f"{value:.1f} s"


def fmt_bytes(value):
    return f"{value / MB:.0f} MB"


class Row:
    def __init__(self, case, time_text, peak, baseline_text, ratio_text, target, met, note=""):
        self.case = case
        self.time_text = time_text
        self.peak = peak
        self.baseline_text = baseline_text
        self.ratio_text = ratio_text
        self.target = target
        self.met = met
        self.note = note


class Bench:
    def __init__(self, args):
        self.args = args
        self.bin = os.path.abspath(args.build_dir)
        self.tarvel = os.path.join(self.bin, "tarvel")
        self.work = tempfile.mkdtemp(prefix="tarvel-bench.", dir=args.work_dir)
        self.rows = []
        self.scale = 10 if args.quick else 1

    def n(self, count):
        return count // self.scale

    def log(self, text):
        print(f"[{time.strftime('%H:%M:%S')}] {text}", file=sys.stderr, flush=True)

    def generate(self, name, files, folders):
        out = os.path.join(self.work, name)
        self.log(f"generating {files} files in {folders} folders ({name})")
        subprocess.run([sys.executable, os.path.join(HERE, "generate.py"), out,
                        "--files", str(files), "--folders", str(folders)],
                       check=True, stdout=subprocess.DEVNULL)
        with open(os.path.join(out, "library.json"), encoding="utf-8") as f:
            library = json.load(f)
        library["out"] = out
        library["env"] = dict(os.environ, APPDATA=library["appdata"])
        return library

    def tarvel_run(self, library, option, keep_output=False):
        return run([self.tarvel, option], env=library["env"], keep_output=keep_output)

    def reset_library(self, library):
        """Back to before the first sync: no crates, no state, no snapshots."""
        shutil.rmtree(library["subcrates"])
        os.makedirs(library["subcrates"])
        shutil.rmtree(os.path.join(library["out"], "builds"), ignore_errors=True)
        state = os.path.join(library["appdata"], "Tarvel Pro", "state.json")
        if os.path.exists(state):
            os.remove(state)

    def add_time_row(self, case, a_runs, b_runs, baseline_name, limit, note=""):
        """`limit` None: the ratio is reported, with no target."""
        ratio = ratio_of_pairs([r.seconds for r in a_runs], [r.seconds for r in b_runs])
        self.rows.append(Row(
            case, fmt_seconds(median([r.seconds for r in a_runs])),
            fmt_bytes(median([r.peak_bytes for r in a_runs])),
            f"{baseline_name} {fmt_seconds(median([r.seconds for r in b_runs]))}",
            f"{ratio:.2f}x", "reported" if limit is None else f"<= {limit}x",
            None if limit is None else ratio <= limit, note))

    # The cases.

    def plan_building(self, library):
        self.log("case: plan building")
        a_runs, b_runs = paired(
            self.args.runs,
            lambda: self.tarvel_run(library, "--dry-run"),
            lambda: run(["find", *library["roots"], "-type", "f", "-printf", "%s\n"]))
        self.add_time_row(f"plan (--dry-run), {library['files']} files / "
                          f"{library['folders']} folders", a_runs, b_runs, "find", 1.5)

    def first_sync(self, library):
        """Against two baselines in turn: `cp -r` of the crates it wrote, and the same copy
        followed by `sync -f`, which makes it as durable as the sync's own writes."""
        self.log("case: first sync")
        copy = os.path.join(self.work, "subcrates-copy")

        def copy_and_flush():
            copied = run(["cp", "-r", library["subcrates"], copy])
            flushed = run(["sync", "-f", copy])
            return Run(copied.seconds + flushed.seconds, copied.peak_bytes, "")

        sync_runs, copy_runs, flushed_runs = [], [], []
        for index in range(self.args.runs + 1):
            self.reset_library(library)
            synced = self.tarvel_run(library, "--sync-now")
            shutil.rmtree(copy, ignore_errors=True)
            copied = run(["cp", "-r", library["subcrates"], copy])
            shutil.rmtree(copy, ignore_errors=True)
            copied_and_flushed = copy_and_flush()
            if index > 0:
                sync_runs.append(synced)
                copy_runs.append(copied)
                flushed_runs.append(copied_and_flushed)
        shutil.rmtree(copy, ignore_errors=True)
        crates = len(os.listdir(library["subcrates"]))
        library["crates"] = crates
        self.add_time_row(f"first sync writing {crates} crates", sync_runs, copy_runs, "cp -r",
                          2.0)
        self.add_time_row(f"first sync writing {crates} crates", sync_runs, flushed_runs,
                          "cp -r + sync -f", None)

    def second_sync(self, library):
        self.log("case: second sync with nothing to do")
        report = self.tarvel_run(library, "--sync-now", keep_output=True).output
        if "[CREATE]" in report or "[UPDATE]" in report or "Backup created" in report:
            sys.exit("bench: the second sync still had work to do:\n" + report[:2000])
        a_runs, b_runs = paired(
            self.args.runs,
            lambda: self.tarvel_run(library, "--sync-now"),
            lambda: self.tarvel_run(library, "--dry-run"))
        self.add_time_row("second sync, nothing to do", a_runs, b_runs, "--dry-run", 1.3)

    def snapshot(self, library):
        self.log("case: snapshot")
        builds = os.path.join(self.work, "snapshot-builds")
        archive = os.path.join(self.work, "baseline.zip")
        bench = os.path.join(self.bin, "bench", "bench_snapshot")

        def remove_archive():
            if os.path.exists(archive):
                os.remove(archive)

        a_runs, b_runs = paired(
            self.args.runs,
            lambda: run([bench, library["subcrates"], builds], keep_output=True),
            lambda: run(["zip", "-q", "-r", "-6", archive, "."], cwd=library["subcrates"]),
            prepare_a=lambda: shutil.rmtree(builds, ignore_errors=True),
            prepare_b=remove_archive)
        ours = int(a_runs[-1].value("archive_bytes"))
        theirs = os.path.getsize(archive)
        size_ratio = ours / theirs
        self.add_time_row(f"snapshot of {library['crates']} crates", a_runs, b_runs, "zip -6",
                          1.2, note=f"archive {ours / MB:.2f} MB vs zip {theirs / MB:.2f} MB")
        self.rows.append(Row(f"snapshot archive size", f"{ours / MB:.2f} MB", "",
                             f"zip -6 {theirs / MB:.2f} MB", f"{size_ratio:.3f}x", "<= 1.05x",
                             size_ratio <= 1.05))

    def snapshot_after_change(self, library):
        self.log("case: snapshot after a one-crate change")
        builds = os.path.join(self.work, "reuse-builds")
        archive = os.path.join(self.work, "baseline.zip")
        bench = os.path.join(self.bin, "bench", "bench_snapshot")
        subcrates = library["subcrates"]
        names = sorted(os.listdir(subcrates))
        # Members are copied only for files older than the file system's time step.
        newest = max(os.path.getmtime(os.path.join(subcrates, n)) for n in names)
        time.sleep(max(0.0, newest + 2.1 - time.time()))
        shutil.rmtree(builds, ignore_errors=True)
        run([bench, subcrates, builds], keep_output=True)
        changed = os.path.join(subcrates, names[len(names) // 2])
        with open(changed, "rb") as f:
            original = f.read()
        # Other bytes than build 0001 holds, or no snapshot would be due.
        altered = original[:-1] + bytes([original[-1] ^ 1])

        def change_one_crate():
            shutil.rmtree(os.path.join(builds, "0002"), ignore_errors=True)
            with open(changed, "wb") as f:
                f.write(altered)

        def remove_archive():
            if os.path.exists(archive):
                os.remove(archive)

        a_runs, b_runs = paired(
            self.args.runs,
            lambda: run([bench, subcrates, builds], keep_output=True),
            lambda: run(["zip", "-q", "-r", "-6", archive, "."], cwd=subcrates),
            prepare_a=change_one_crate, prepare_b=remove_archive)
        self.add_time_row(f"snapshot after a one-crate change, {len(names)} crates", a_runs,
                          b_runs, "zip -6 of all", 0.2)

    def duplicates(self):
        self.log("case: duplicate scan")
        bench = os.path.join(self.bin, "bench", "bench_duplicates")
        big, bucket = self.n(200_000), self.n(50_000)
        a_runs, b_runs = paired(
            self.args.runs,
            lambda: run([bench, str(big), str(bucket)], keep_output=True),
            lambda: run([bench, str(big // 2), str(bucket // 2)], keep_output=True))
        a_seconds = [float(r.value("seconds")) for r in a_runs]
        b_seconds = [float(r.value("seconds")) for r in b_runs]
        ratio = ratio_of_pairs(a_seconds, b_seconds)
        largest = a_runs[-1].value("largest_group")
        self.rows.append(Row(
            f"duplicate scan, {big} refs, bucket {bucket}",
            f"{fmt_seconds(median(a_seconds))} in-process",
            fmt_bytes(median([r.peak_bytes for r in a_runs])),
            f"{big // 2} refs {fmt_seconds(median(b_seconds))}", f"{ratio:.2f}", "<= 2.2",
            ratio <= 2.2, note=f"largest group {largest}"))

    def duplicates_memory(self):
        self.log("case: duplicate scan memory")
        bench = os.path.join(self.bin, "bench", "bench_duplicates")
        refs = self.n(1_000_000)
        runs = [run([bench, str(refs), str(refs // 4)], keep_output=True)
                for _ in range(self.args.memory_runs)]
        text_bytes = int(runs[-1].value("path_text_bytes"))
        limit = 3 * text_bytes + 30 * MB
        peak = median([r.peak_bytes for r in runs])
        self.rows.append(Row(
            f"duplicate scan memory, {refs} refs, bucket {refs // 4}",
            fmt_seconds(median([float(r.value("seconds")) for r in runs])) + " in-process",
            fmt_bytes(peak), f"path texts {fmt_bytes(text_bytes)}",
            f"{peak / text_bytes:.2f}x texts", f"<= 3x + 30 MB = {fmt_bytes(limit)}",
            peak <= limit))

    def memory(self):
        files, folders = self.n(1_000_000), self.n(100_000)
        library = self.generate("million", files, folders)
        text_bytes = library["track_path_bytes"]
        limit = 3 * text_bytes + 30 * MB

        def add_memory_row(case, option):
            runs = [self.tarvel_run(library, option) for _ in range(self.args.memory_runs)]
            peak = median([r.peak_bytes for r in runs])
            self.rows.append(Row(
                f"{case}, {library['files']} tracks",
                fmt_seconds(median([r.seconds for r in runs])), fmt_bytes(peak),
                f"path texts {fmt_bytes(text_bytes)}", f"{peak / text_bytes:.2f}x texts",
                f"<= 3x + 30 MB = {fmt_bytes(limit)}", peak <= limit))
            return peak

        self.log("case: dry-run memory")
        add_memory_row("dry-run memory", "--dry-run")
        self.log("case: memory of a sync with nothing to do, crates present")
        self.tarvel_run(library, "--sync-now")
        dry_run_peak = add_memory_row("dry-run memory, crates present", "--dry-run")
        add_memory_row("sync memory, nothing to do, crates present", "--sync-now")
        if "app-memory" in self.args.cases:
            self.app_memory(library, dry_run_peak)
        shutil.rmtree(library["out"])

    def app_memory(self, library, dry_run_peak=None):
        """The background app's memory a while after it synced one new file, against the peak
        of a dry run of the same library (crates present), which is what it may keep."""
        self.log(f"case: background app memory after a change, {library['files']} files")
        if dry_run_peak is None:
            dry_run_peak = median([self.tarvel_run(library, "--dry-run").peak_bytes
                                   for _ in range(self.args.memory_runs)])
        measured = app_memory.measure(self.tarvel, library)
        ratio = measured.settled_bytes / dry_run_peak
        self.rows.append(Row(
            f"background app after one new file, {library['files']} files",
            f"sync {fmt_seconds(measured.sync_seconds)}", fmt_bytes(measured.peak_bytes),
            f"dry-run peak {fmt_bytes(dry_run_peak)}", f"{ratio:.2f}x kept",
            "<= 2x dry-run peak", ratio <= 2.0,
            note=f"resident {fmt_bytes(measured.idle_bytes)} idle before the change, "
                 f"{fmt_bytes(measured.settled_bytes)} settled after the sync "
                 f"(peak {fmt_bytes(measured.peak_bytes)}); idle, "
                 f"{measured.idle_cpu * 100:.2f} % of a core over "
                 f"{app_memory.IDLE_SECONDS:.0f} s"))

    def watcher(self, library):
        self.log("case: folder watcher")
        bench = os.path.join(self.bin, "bench", "bench_watcher")
        command = [bench, str(self.n(10_000)), str(self.args.debounce_ms), *library["roots"]]
        runs = [run(command, keep_output=True) for _ in range(self.args.runs)]
        walk = [float(r.value("walk_seconds")) for r in runs]
        setup = [float(r.value("setup_seconds")) for r in runs]
        triggers = sorted({int(r.value("triggers")) for r in runs})
        after = median([float(r.value("trigger_after_burst_seconds")) for r in runs])
        ratio = ratio_of_pairs(setup, walk)
        folders = runs[-1].value("folders")
        self.rows.append(Row(
            f"watch set-up, {folders} folders", f"{fmt_seconds(median(setup))} in-process",
            fmt_bytes(median([r.peak_bytes for r in runs])),
            f"walk {fmt_seconds(median(walk))}", f"{ratio:.2f}x", "<= 2x", ratio <= 2.0))
        self.rows.append(Row(
            f"burst of {self.n(10_000)} new files", f"trigger {after:.2f} s after burst", "",
            f"quiet period {self.args.debounce_ms / 1000:.1f} s",
            f"triggers {','.join(map(str, triggers))}", "exactly 1 per run", triggers == [1]))

    def incremental_sync(self, files, folders, limit):
        self.log(f"case: background sync of one change, {files} files")
        library = self.generate(f"incremental-{files}", files, folders)
        self.tarvel_run(library, "--sync-now")  # the crates as the first start leaves them
        bench = os.path.join(self.bin, "bench", "bench_incremental")
        result = run([bench, str(self.args.runs)], env=library["env"], keep_output=True)
        full = [float(v) for v in result.value("full_seconds").split(",")]
        changed = [float(v) for v in result.value("incremental_seconds").split(",")]
        ratio = ratio_of_pairs(changed, full)
        self.rows.append(Row(
            f"background sync of one new track, {files} files",
            f"{fmt_seconds(median(changed))} in-process", fmt_bytes(result.peak_bytes),
            f"full sync {fmt_seconds(median(full))}", f"{ratio:.2f}x", f"<= {limit}x",
            ratio <= limit))
        shutil.rmtree(library["out"])

    def run_all(self):
        selected = set(self.args.cases)
        try:
            if selected & {"plan", "watcher"}:
                library = self.generate("plan", self.n(100_000), self.n(10_000))
                if "plan" in selected:
                    self.plan_building(library)
                if "watcher" in selected:
                    self.watcher(library)
                shutil.rmtree(library["out"])
            if selected & {"sync", "snapshot", "app-memory"}:
                # A few more folders than the plan case, so that about 10,000 hold tracks.
                library = self.generate("crates", self.n(100_000), self.n(11_100))
                self.first_sync(library)
                if "sync" in selected:
                    self.second_sync(library)
                if "app-memory" in selected:
                    self.app_memory(library)
                if "snapshot" in selected:
                    self.snapshot(library)
                    self.snapshot_after_change(library)
            if "duplicates" in selected:
                self.duplicates()
                self.duplicates_memory()
            if "memory" in selected:
                self.memory()
            if "incremental" in selected:
                self.incremental_sync(self.n(100_000), self.n(10_000), 0.1)
                if self.args.million:
                    self.incremental_sync(self.n(1_000_000), self.n(100_000), 0.05)
        finally:
            if not self.args.keep:
                shutil.rmtree(self.work, ignore_errors=True)
            else:
                self.log(f"data kept in {self.work}")
        self.print_table()

    def print_table(self):
        header = ["case", "median", "peak RSS", "baseline (median)", "ratio", "target", "met"]
        lines = [[r.case, r.time_text, r.peak, r.baseline_text, r.ratio_text, r.target,
                  "-" if r.met is None else "yes" if r.met else "NO"] for r in self.rows]
        widths = [max(len(row[i]) for row in [header] + lines) for i in range(len(header))]

        def show(row):
            return "| " + " | ".join(cell.ljust(w) for cell, w in zip(row, widths)) + " |"

        print()
        print(f"{self.args.runs} runs per case (medians), {os.cpu_count()} cpus; "
              f"inotify max_user_watches {read_proc('fs/inotify/max_user_watches')}, "
              f"max_queued_events {read_proc('fs/inotify/max_queued_events')}")
        print(show(header))
        print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
        for row in lines:
            print(show(row))
        for r in self.rows:
            if r.note:
                print(f"  {r.case}: {r.note}")


def read_proc(name):
    try:
        with open(f"/proc/sys/{name}") as f:
            return f.read().strip()
    except OSError:
        return "?"


CASES = ["plan", "sync", "snapshot", "duplicates", "memory", "app-memory", "watcher", "incremental"]


def main():
    parser = argparse.ArgumentParser(description="Runs Tarvel's benchmark cases.")
    parser.add_argument("--build-dir", required=True, help="release build with the bench programs")
    parser.add_argument("--quick", action="store_true", help="a tenth of every size")
    parser.add_argument("--runs", type=int, default=5, help="counted runs per case (5)")
    parser.add_argument("--memory-runs", type=int, default=3, help="runs of the memory case (3)")
    parser.add_argument("--debounce-ms", type=int, default=2000,
                        help="quiet period of the watcher case (2000)")
    parser.add_argument("--cases", nargs="+", choices=CASES, default=CASES)
    parser.add_argument("--million", action="store_true",
                        help="the incremental case at 1,000,000 files too (several minutes)")
    parser.add_argument("--work-dir", default=None, help="where the libraries go (TMPDIR)")
    parser.add_argument("--keep", action="store_true", help="keep the generated libraries")
    args = parser.parse_args()
    Bench(args).run_all()


if __name__ == "__main__":
    main()
