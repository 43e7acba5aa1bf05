"""Every product function gives, bit for bit, what the reference build gave
over the operands of product_outcomes.py: the digests in product_digests.json
were recorded from that build (see product_outcomes.py to record or to compare
two builds directly).

Which of two NaNs a multiply or an add passes on is the processor's rule and
the compiler's choice of operand order. Every build must match with NaNs
written alike; a build that picks between NaNs as the reference build did (a
probe of such meetings) must match exactly, NaN bits included, and so must a
build of the reference's kind (VORN_NAN_REFERENCE=1, set by scripts/test.sh),
whose probe would change with its products."""
import json
import os

import pytest

import product_outcomes

with open(os.path.join(os.path.dirname(__file__), "product_digests.json")) as f:
    RECORDED = json.load(f)
EXPECTED, PROBE = RECORDED["digests"], RECORDED["nan_probe"]
MODULES = {m.__name__: m for m in product_outcomes.algebra_modules()}


@pytest.fixture(scope="module")
def digests():
    return product_outcomes.digests()


@pytest.mark.parametrize("module", sorted(EXPECTED))
def test_products_match_the_reference_build(digests, module):
    if module not in digests:
        pytest.skip(f"{module} is not built")
    reference_kind = os.environ.get("VORN_NAN_REFERENCE") == "1"
    exact = reference_kind or product_outcomes.nan_probe(MODULES[module]) == PROBE[module]
    kinds = ["nan_alike", "exact"] if exact else ["nan_alike"]
    differing = sorted((f, k) for f in EXPECTED[module] for k in kinds
                       if digests[module].get(f, {}).get(k) != EXPECTED[module][f][k])
    assert not differing, (f"{module}: {differing} differ from the reference build; "
                           "run tests/product_outcomes.py --compare with that build's python to see the records")
