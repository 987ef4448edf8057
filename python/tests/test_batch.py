"""Batches: every input one result and one output, on a local pool and on a real dask cluster
whose worker is killed in the middle."""

import os
import shutil
import signal
import subprocess
import sys
import threading
import time

import numpy
import pytest
from PIL import Image

import vekpda
import vekpda.batch
from conftest import SAMPLES




def make_inputs(directory, count):
    """`count` PDA inputs copied from the samples, and one that is not a document."""
    directory.mkdir()
    inputs = []
    for i in range(count):
        source = SAMPLES[i % len(SAMPLES)]
        target = directory / f"page{i:04d}.pda"
        shutil.copyfile(source, target)
        inputs.append(target)
    bad = directory / "broken.pda"
    bad.write_bytes(b"2000")
    return inputs, bad


def check_outputs(results, inputs, bad, output_dir, to):
    assert [r.input for r in results] == [str(i) for i in inputs + [bad]]
    failed = results[-1]
    assert not failed.ok and failed.status == "ERR_READ_SHORT" and failed.output is None
    extension = {"pdf": ".pdf", "tiff": ".tif", "png": ".png"}[to]
    expected = sorted(i.stem + extension for i in inputs)
    assert all(r.ok for r in results[:-1]), [r.message for r in results if not r.ok]
    assert sorted(os.path.basename(r.output) for r in results[:-1]) == expected
    # Exactly the outputs: a killed worker may leave its temporary file (".NAME.XXXXXX").
    names = sorted(n for n in os.listdir(output_dir) if not n.startswith("."))
    assert names == expected


@pytest.mark.parametrize("to", ["pdf", "tiff", "png"])
def test_local_pool_converts_each_input(tmp_path, to):
    inputs, bad = make_inputs(tmp_path / "in", 6)
    results = vekpda.batch.convert(inputs + [bad], tmp_path / "out", to=to, jobs=2)
    check_outputs(results, inputs, bad, tmp_path / "out", to)
    if to == "png":
        with Image.open(results[0].output) as im, vekpda.open(inputs[0]) as doc:
            assert numpy.array_equal(numpy.asarray(im.convert("1")), doc.page.array())


def test_inputs_of_one_name_are_refused(tmp_path):
    (tmp_path / "a").mkdir()
    (tmp_path / "b").mkdir()
    with pytest.raises(ValueError):
        vekpda.batch.convert([tmp_path / "a" / "x.pda", tmp_path / "b" / "x.pda"], tmp_path)
    with pytest.raises(ValueError):
        vekpda.batch.convert([], tmp_path, to="jpeg")


def test_dask_cluster_survives_a_killed_worker(tmp_path):
    distributed = pytest.importorskip("dask.distributed")
    inputs, bad = make_inputs(tmp_path / "in", 300)
    output_dir = tmp_path / "out"
    with distributed.LocalCluster(n_workers=3, threads_per_worker=1, processes=True,
                                  host="127.0.0.1", dashboard_address=None) as cluster, \
            distributed.Client(cluster) as client:
        done = {}
        runner = threading.Thread(target=lambda: done.setdefault(
            "results", vekpda.batch.convert(inputs + [bad], output_dir, to="pdf",
                                            client=client)))
        runner.start()
        # Once some outputs are there, one worker's process dies as a machine would.
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and runner.is_alive():
            if output_dir.exists() and len(os.listdir(output_dir)) >= 20:
                break
            time.sleep(0.01)
        assert runner.is_alive(), "the batch ended before a worker could be killed"
        pids = [w.process.pid for w in cluster.workers.values() if w.process is not None]
        os.kill(pids[0], signal.SIGKILL)
        runner.join(timeout=300)
        assert not runner.is_alive()
    check_outputs(done["results"], inputs, bad, output_dir, "pdf")


def test_command_line_on_a_local_pool(tmp_path):
    inputs, bad = make_inputs(tmp_path / "in", 3)
    listing = tmp_path / "list.txt"
    listing.write_text("".join(f"{i}\n" for i in inputs + [bad]))
    run = subprocess.run([sys.executable, "-m", "vekpda.batch", "--files-from", listing,
                          "--to", "tiff", "--output-dir", tmp_path / "out", "-j", "2"],
                         capture_output=True, text=True)
    assert run.returncode == 1
    assert "broken.pda" in run.stderr and "ERR_READ_SHORT" in run.stderr
    assert len(run.stdout.splitlines()) == 3
    assert sorted(os.listdir(tmp_path / "out")) == sorted(i.stem + ".tif" for i in inputs)


def test_command_line_on_a_tls_cluster(tmp_path):
    distributed = pytest.importorskip("dask.distributed")
    pytest.importorskip("cryptography")  # makes the cluster's temporary certificates
    security = distributed.Security.temporary()
    pems = {}
    for name, pem in (("ca", security.tls_ca_file), ("cert", security.tls_client_cert),
                      ("key", security.tls_client_key)):
        pems[name] = tmp_path / f"{name}.pem"
        pems[name].write_text(pem)
    inputs, bad = make_inputs(tmp_path / "in", 3)
    listing = tmp_path / "list.txt"
    listing.write_text("".join(f"{i}\n" for i in inputs + [bad]))
    command = [sys.executable, "-m", "vekpda.batch", "--files-from", listing, "--to", "png"]
    with distributed.LocalCluster(n_workers=1, threads_per_worker=1, processes=True,
                                  host="127.0.0.1", protocol="tls://", security=security,
                                  dashboard_address=None) as cluster:
        address = cluster.scheduler_address
        assert address.startswith("tls://")
        run = subprocess.run(command + ["--scheduler", address, "--output-dir", tmp_path / "out",
                                        "--tls-ca-file", pems["ca"], "--tls-cert", pems["cert"],
                                        "--tls-key", pems["key"]],
                             capture_output=True, text=True, timeout=120)
        assert run.returncode == 1, run.stderr
        assert "broken.pda" in run.stderr and "ERR_READ_SHORT" in run.stderr
        assert sorted(os.listdir(tmp_path / "out")) == sorted(i.stem + ".png" for i in inputs)
        # Without the certificates the scheduler is not reached, and nothing is written.
        refused = subprocess.run(command + ["--scheduler", address,
                                            "--output-dir", tmp_path / "plain"],
                                 capture_output=True, text=True, timeout=120)
        assert refused.returncode != 0
        assert not (tmp_path / "plain").exists() or not os.listdir(tmp_path / "plain")
    half = subprocess.run(command + ["--output-dir", tmp_path / "x", "--tls-cert", pems["cert"]],
                          capture_output=True, text=True, timeout=60)
    assert half.returncode == 2 and "go together" in half.stderr
