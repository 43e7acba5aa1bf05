"""Every product function gives, bit for bit, what the reference build gave
over the operands of product_outcomes.py: the digests in product_digests.json
were recorded from that build (see product_outcomes.py to record or to compare
two builds directly)."""
import json
import os

import pytest

import product_outcomes

with open(os.path.join(os.path.dirname(__file__), "product_digests.json")) as f:
    EXPECTED = json.load(f)


@pytest.fixture(scope="module")
def digests():
    return product_outcomes.digests()


@pytest.mark.parametrize("module", sorted(EXPECTED))
def test_products_match_the_reference_build(digests, module):
    if module not in digests:
        pytest.skip(f"{module} is not built")
    differing = sorted(f for f in EXPECTED[module] if digests[module].get(f) != EXPECTED[module][f])
    assert not differing, (f"{module}: {differing} differ from the reference build; "
                           "run tests/product_outcomes.py --compare with that build's python to see the records")
