"""pelorium run without a table named, on a terminal: it says that it waits
for the table on standard input, then reads what is typed up to Ctrl-D."""
import os
import pty
import subprocess
import sys
import tempfile

program, plugin = sys.argv[1], sys.argv[2]
with tempfile.TemporaryDirectory() as work:
    with open(os.path.join(work, "k.pelorium_key"), "wb") as f:
        f.write(bytes.fromhex("133457799BBCDFF1"))
    with open(os.path.join(work, "a.xml"), "w") as f:
        f.write("<Encrypt version='2.51' fileNameKey='k.pelorium_key'><column name='v'/></Encrypt>")
    for threads in ("1", "3"):
        controller, terminal = pty.openpty()
        run = subprocess.Popen([program, "run", "a.xml", "--plugin", plugin, "--threads", threads], cwd=work,
                               stdin=terminal, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        os.close(terminal)
        # Lines as typed, then one Ctrl-D at the start of a line: the end.
        os.write(controller, b"v\nabc\n\x04")
        try:
            out, err = run.communicate(timeout=60)
        except subprocess.TimeoutExpired:
            run.kill()
            run.communicate()
            print(f"--threads {threads}: still waiting after Ctrl-D")
            sys.exit(1)
        finally:
            os.close(controller)
        expected_err = b"pelorium run: reading the table from standard input (the terminal); end it with Ctrl-D\n"
        if run.returncode != 0 or out != b"v\nXBOp1fsopLY=\n" or err != expected_err:
            print(f"--threads {threads}: status {run.returncode}, out {out!r}, err {err!r}")
            sys.exit(1)
print("ok")
