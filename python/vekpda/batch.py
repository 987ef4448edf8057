"""Batches of conversions: one task per input, on the workers of a dask.distributed cluster or
in a local process pool.

    results = vekpda.batch.convert(names, "out", to="pdf", client=client)

From a shell, against a running dask-scheduler whose dask-workers see the same file system:

    python3 -m vekpda.batch --scheduler tcp://host:8786 --files-from LIST --to pdf --output-dir DIR

Workers read the inputs and write the outputs by name: every machine must see the inputs and
the output directory under the same names (a shared file system).
"""

import argparse
import concurrent.futures
import multiprocessing
import os
import sys
from dataclasses import dataclass
from typing import Optional

from . import _vekpda

# The output's extension for each target.
_EXTENSIONS = {"pdf": ".pdf", "tiff": ".tif", "png": ".png"}


@dataclass(frozen=True)
class Result:
    """What became of one input: its output's name, or the failure's status and message."""

    input: str
    output: Optional[str] = None
    status: Optional[str] = None  # the driver's status name; None on success or for no status
    code: Optional[int] = None
    message: Optional[str] = None  # None on success

    @property
    def ok(self):
        return self.message is None


def convert_one(input, output, to):
    """Converts one input; every failure becomes the Result's status and message."""
    try:
        _vekpda.convert_page(os.fsencode(input), os.fsencode(output), to)
    except OSError as e:
        return Result(input, status=getattr(e, "status", None), code=getattr(e, "code", None),
                      message=str(e))
    except Exception as e:  # a failed input never stops the batch
        return Result(input, message=f"{type(e).__name__}: {e}")
    return Result(input, output=output)


def _plan(inputs, output_dir, to):
    if to not in _EXTENSIONS:
        raise ValueError(f"to is one of {', '.join(_EXTENSIONS)}, not {to!r}")
    inputs = [os.fsdecode(i) for i in inputs]
    outputs = []
    taken = {}
    for name in inputs:
        stem = os.path.splitext(os.path.basename(name))[0]
        output = os.path.join(os.fsdecode(output_dir), stem + _EXTENSIONS[to])
        # Two inputs of one name would write one output: refused before anything is written.
        if output in taken:
            raise ValueError(f"{taken[output]} and {name} would both be written to {output}")
        taken[output] = name
        outputs.append(output)
    return inputs, outputs


def convert(inputs, output_dir, to="pdf", client=None, jobs=None):
    """Converts each PDA input to `to` ("pdf", "tiff" or "png") in `output_dir`, named after the
    input. With a dask.distributed Client the tasks run on its workers (a task whose worker
    dies runs again elsewhere); else in a local pool of `jobs` processes (default: one per
    processor). Returns one Result per input, in the inputs' order."""
    inputs, outputs = _plan(inputs, output_dir, to)
    os.makedirs(output_dir, exist_ok=True)
    if client is not None:
        futures = client.map(convert_one, inputs, outputs, [to] * len(inputs), pure=False)
        results = []
        for name, future in zip(inputs, futures):
            try:
                results.append(future.result())
            except Exception as e:  # the task itself was lost: its worker died too often
                results.append(Result(name, message=f"{type(e).__name__}: {e}"))
        return results
    if jobs is not None and (not isinstance(jobs, int) or jobs < 1):
        raise ValueError(f"jobs is a positive whole number, not {jobs!r}")
    # Fresh interpreters, not forks of this one with its threads and open documents.
    context = multiprocessing.get_context("spawn")
    with concurrent.futures.ProcessPoolExecutor(max_workers=jobs, mp_context=context) as pool:
        futures = [pool.submit(convert_one, i, o, to) for i, o in zip(inputs, outputs)]
        results = []
        for name, future in zip(inputs, futures):
            try:
                results.append(future.result())
            except Exception as e:  # the pool lost the process that ran it
                results.append(Result(name, message=f"{type(e).__name__}: {e}"))
        return results


def _on_this_machine(address):
    """Whether a scheduler address names this machine's loopback interface."""
    host = address.split("://", 1)[-1].rsplit(":", 1)[0].strip("[]")
    return host in ("localhost", "::1") or host.startswith("127.")


def main(argv=None):
    parser = argparse.ArgumentParser(prog="python3 -m vekpda.batch",
                                     description="Convert PDA documents on a dask cluster.")
    parser.add_argument("--scheduler", help="the dask-scheduler's address; without it, a local "
                        "process pool")
    parser.add_argument("--files-from", required=True,
                        help="a file of input names, one a line ('-' standard input)")
    parser.add_argument("--to", choices=sorted(_EXTENSIONS), default="pdf")
    parser.add_argument("--output-dir", required=True)
    parser.add_argument("-j", "--jobs", type=int, help="processes of the local pool")
    # The cluster's peers run what they are sent and see every page: over a network, TLS
    # verifies the scheduler and encrypts the traffic.
    parser.add_argument("--tls-ca-file", help="the CA certificate the scheduler's certificate "
                        "must be signed by (PEM); with --tls-cert and --tls-key, a tls:// "
                        "scheduler is verified and spoken to encrypted")
    parser.add_argument("--tls-cert", help="this client's certificate (PEM)")
    parser.add_argument("--tls-key", help="this client's private key (PEM)")
    args = parser.parse_args(argv)
    tls = [args.tls_ca_file, args.tls_cert, args.tls_key]
    if any(tls) and not all(tls):
        parser.error("--tls-ca-file, --tls-cert and --tls-key go together")
    stream = sys.stdin if args.files_from == "-" else open(args.files_from)
    with stream:
        inputs = [line.rstrip("\n") for line in stream if line.strip()]
    client = None
    if args.scheduler:
        from dask.distributed import Client

        security = None
        if all(tls):
            from distributed.security import Security

            security = Security(tls_ca_file=args.tls_ca_file, tls_client_cert=args.tls_cert,
                                tls_client_key=args.tls_key, require_encryption=True)
        elif not _on_this_machine(args.scheduler):
            print(f"python3 -m vekpda.batch: warning: {args.scheduler} is spoken to without "
                  "TLS: anyone on the network between can read the pages and send the workers "
                  "code; --tls-ca-file, --tls-cert and --tls-key verify and encrypt",
                  file=sys.stderr)
        client = Client(args.scheduler, security=security)
    try:
        results = convert(inputs, args.output_dir, to=args.to, client=client, jobs=args.jobs)
    finally:
        if client is not None:
            client.close()
    for r in results:
        print(f"{r.input}: {r.output}" if r.ok else f"{r.input}: {r.message}",
              file=sys.stdout if r.ok else sys.stderr)
    return 0 if all(r.ok for r in results) else 1


if __name__ == "__main__":
    sys.exit(main())
