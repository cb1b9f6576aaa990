import sys

from morvel.cli import main

sys.exit(main())
