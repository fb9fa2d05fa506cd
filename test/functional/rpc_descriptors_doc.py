#!/usr/bin/env python3
"""doc/descriptors.md against the node, so the page cannot drift: every line
of its "descriptor" blocks passes getdescriptorinfo (its checksum, range and
canonical form consistent) and derives the addresses a "# addresses:" line
lists; every line of its "refused" blocks fails with the error under it; each
script form the page lists has an example. The files that help texts point
to (doc/..., share/...) exist."""

import os
import re

from test_framework.framework import NodeTestFramework
from test_framework.rpc import RPCError
from test_framework.util import assert_equal, assert_true

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
DOC = os.path.join(ROOT, "doc", "descriptors.md")
FORMS = ["pk", "pkh", "wpkh", "sh", "wsh", "multi", "sortedmulti", "combo", "addr", "raw", "zode"]


def fenced_blocks(text, kind):
    """The lines of every fenced block of `kind` in a markdown text."""
    return [block.splitlines() for block in re.findall(r"^```%s\n(.*?)^```$" % kind, text, re.M | re.S)]


def accepted_examples(text):
    """(descriptor, expected addresses or None) of the descriptor blocks."""
    examples = []
    for lines in fenced_blocks(text, "descriptor"):
        for line in lines:
            if line.startswith("# addresses: "):
                assert_true(examples and examples[-1][1] is None, "an addresses line follows a descriptor")
                examples[-1] = (examples[-1][0], line[len("# addresses: "):].split(" "))
            else:
                assert_true(not line.startswith("#"), "unknown comment %r" % line)
                examples.append((line, None))
    return examples


def refused_examples(text):
    """(descriptor, "getdescriptorinfo" or "deriveaddresses", error) of the
    refused blocks."""
    examples = []
    for lines in fenced_blocks(text, "refused"):
        assert_equal(len(lines) % 2, 0)
        for desc, comment in zip(lines[0::2], lines[1::2]):
            assert_true(comment.startswith("# "), "an error line follows %r" % desc)
            error = comment[2:]
            if error.startswith("deriveaddresses: "):
                examples.append((desc, "deriveaddresses", error[len("deriveaddresses: "):]))
            else:
                examples.append((desc, "getdescriptorinfo", error))
    return examples


def rpc_error(fn, *args):
    try:
        fn(*args)
    except RPCError as e:
        return (e.code, e.message)
    return None


class DescriptorsDocTest(NodeTestFramework):
    def set_test_params(self):
        self.num_nodes = 1

    def derive(self, desc, info, count=2):
        with_checksum = desc if "#" in desc else desc + "#" + info["checksum"]
        if info["isrange"]:
            return self.nodes[0].deriveaddresses(with_checksum, [0, count - 1])
        return self.nodes[0].deriveaddresses(with_checksum)

    def run_test(self):
        node = self.nodes[0]
        with open(DOC, encoding="utf-8") as f:
            text = f.read()
        accepted = accepted_examples(text)
        refused = refused_examples(text)
        assert_true(len(accepted) >= 25 and len(refused) >= 15, "%d and %d examples" % (len(accepted), len(refused)))

        self.log("each accepted example: getdescriptorinfo, its canonical form, its addresses")
        for desc, addresses in accepted:
            info = node.getdescriptorinfo(desc)
            body, _, checksum = desc.partition("#")
            assert_equal((desc, info["isrange"]), (desc, "*" in body))
            if checksum:
                assert_equal(info["checksum"], checksum)
            canonical = node.getdescriptorinfo(info["descriptor"])
            assert_equal((desc, canonical["descriptor"], canonical["hasprivatekeys"]),
                         (desc, info["descriptor"], False))
            if addresses is not None:
                assert_equal((desc, self.derive(desc, info, len(addresses))), (desc, addresses))
            elif info["isrange"]:
                assert_equal(len(self.derive(desc, info)), 2)

        self.log("each refused example fails with its error")
        for desc, command, error in refused:
            if command == "getdescriptorinfo":
                assert_equal((desc, rpc_error(node.getdescriptorinfo, desc)), (desc, (-5, error)))
            else:
                info = node.getdescriptorinfo(desc)
                assert_equal((desc, rpc_error(self.derive, desc, info)), (desc, (-5, error)))

        self.log("every script form of the page has an accepted example")
        for form in FORMS:
            pattern = re.compile(r"(^|[(,])%s\(" % form)
            assert_true(any(pattern.search(desc) for desc, _ in accepted), "an example of %s()" % form)

        self.log("the files help texts point to exist")
        pointed = set()
        for line in node.help().splitlines():
            if not line or line.startswith("=="):
                continue
            command = line.split(" ")[0]
            pointed.update(re.findall(r"\b((?:doc|share)/[\w./-]*\w)", node.help(command)))
        assert_true("doc/descriptors.md" in pointed, "deriveaddresses points to the page")
        for path in sorted(pointed):
            assert_true(os.path.exists(os.path.join(ROOT, path)), "%s is in the source tree" % path)


if __name__ == "__main__":
    DescriptorsDocTest().main()
