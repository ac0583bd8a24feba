import sys

from .cli import main

# The guard: the local cluster's worker processes start by importing this file.
if __name__ == "__main__":
    sys.exit(main())
