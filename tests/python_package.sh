#!/usr/bin/env bash
# pip install . from a copy of the checkout, as docs/python.md says: into a
# virtual environment that sees Debian's numpy, with no index to download
# from. Then the installed module renders through tessaro in the bridge
# that came into the package with it.
#   python_package.sh SOURCE WORK TESSARO
set -euo pipefail
source=$1 work=$2 tessaro=$3
rm -rf "$work"
mkdir -p "$work/src"
(cd "$source" && git ls-files -z | xargs -0 cp --parents -t "$work/src")
/usr/bin/python3 -m venv --system-site-packages "$work/env"
if ! "$work/env/bin/pip" install --no-build-isolation --no-index "$work/src" >"$work/pip.log" 2>&1; then
  cat "$work/pip.log"
  exit 1
fi
cd "$work"
said=$(env -u OSTREL_BRIDGES -u PYTHONPATH "$work/env/bin/python" -c "
import numpy, ostrel
with ostrel.load('$tessaro') as tessaro:
    print(ostrel.__file__.startswith('$work/env/'), tessaro.process(numpy.ones((2, 8), numpy.float32), 44100)[1, 7])
")
if [ "$said" != "True 1.0" ]; then
  echo "python_package: the installed module said '$said', not 'True 1.0'" >&2
  exit 1
fi
echo "python_package: pip install . built, installed and ran the module"
