import pytest

pytest.importorskip("brantel.formulas", reason="the formulas package has not landed")
from brantel.encoders.pb import Encoder  # noqa: E402
from brantel.encoders.pb.extern.card import EncType  # noqa: E402


@pytest.mark.parametrize("listing, expected", [
    (Encoder.pb_encodings,
     ["best", "bdd", "seqcounter", "sortnetwork", "adder", "binarymerge"]),
    (Encoder.card_encodings,
     ["best", "pairwise", "seqcounter", "sortnetwrk", "cardnetwrk", "bitwise",
      "ladder", "totalizer", "mtotalizer", "kmtotalizer"]),
    (Encoder.get_incremental_pb_encodings, ["best", "seqcounter", "adder"]),
    (Encoder.get_incremental_amo_encodings,
     ["best", "nested", "bdd", "bimander", "commander", "kproduct", "binary",
      "pairwise", "totalizer"]),
    (Encoder.get_incremental_amk_encodings, ["best", "bdd", "card", "totalizer"]),
])
def test_listings_give_fresh_lists_in_table_order(listing, expected):
    names = listing()
    assert names == expected
    names.append("mine")
    assert listing() == expected


def test_best_cardinality_encoding_is_the_sequential_counter():
    assert Encoder.cardenc["best"] is EncType.seqcounter


def test_max_var_is_the_largest_absolute_literal():
    assert Encoder.get_max_var([-7, 3]) == 7
    with pytest.raises(ValueError):
        Encoder.get_max_var([])


@pytest.mark.parametrize("literals", [[1, -2, 3], [5]])
def test_good_literals_pass(literals):
    assert Encoder._check_literals(literals) is None


@pytest.mark.parametrize("literals, message", [
    (None, "No literals are provided"),
    ([], "No literals are provided"),
    ([1, True], "Literals must be an integers list."),
    ([1, 2.0], "Literals must be an integers list."),
    ([1, "2"], "Literals must be an integers list."),
    ([0], "Literal 0 is not a valid literal."),
    ([1, 0, -2], "Literal 0 is not a valid literal."),
])
def test_bad_literals_are_refused(literals, message):
    with pytest.raises(ValueError) as error:
        Encoder._check_literals(literals)
    assert str(error.value) == message


def test_good_weights_pass():
    assert Encoder._check_weights([1.5, 2], [1, 2]) is None


@pytest.mark.parametrize("weights, kind, message", [
    (None, ValueError, "No weights are provided"),
    ([], ValueError, "No weights are provided"),
    ([True, 1], TypeError, "Weights must be an integers list."),
    # the type test comes before the length test
    (["a"], TypeError, "Weights must be an integers list."),
    ([1], ValueError, "Same nunber of weights and literals must be provided."),
    ([1, 2, 3], ValueError, "Same nunber of weights and literals must be provided."),
])
def test_bad_weights_are_refused(weights, kind, message):
    with pytest.raises(kind) as error:
        Encoder._check_weights(weights, [1, 2])
    assert str(error.value) == message


@pytest.mark.parametrize("check, name, message", [
    (Encoder._check_card_encoding, "sortnetwork",
     'Not such "sortnetwork" encoding available for at most one.'
     ' Without weights, or with every weight 1, the encodings are those of Encoder.card_encodings(): best, pairwise, seqcounter, sortnetwrk, cardnetwrk, bitwise, ladder, totalizer, mtotalizer, kmtotalizer.'),
    (Encoder._check_card_encoding, "Best",
     'Not such "Best" encoding available for at most one.'
     ' Without weights, or with every weight 1, the encodings are those of Encoder.card_encodings(): best, pairwise, seqcounter, sortnetwrk, cardnetwrk, bitwise, ladder, totalizer, mtotalizer, kmtotalizer.'),
    (Encoder._check_pb_encoding, "sortnetwrk",
     'Not such "sortnetwrk" pseudo-boolean encoding available for at most one.'
     ' With weights other than 1, the encodings are those of Encoder.pb_encodings(): best, bdd, seqcounter, sortnetwork, adder, binarymerge.'),
    (Encoder._check_pb_encoding, "pairwise",
     'Not such "pairwise" pseudo-boolean encoding available for at most one.'
     ' With weights other than 1, the encodings are those of Encoder.pb_encodings(): best, bdd, seqcounter, sortnetwork, adder, binarymerge.'),
    (Encoder._check_inc_pb_encoding, "bdd",
     'Not such "bdd" pseudo-boolean incremental encoding available.'
     ' The names are those of Encoder.get_incremental_pb_encodings(): best, seqcounter, adder.'),
    (Encoder._check_inc_amo_encoding, "card",
     'Not such "card" AMO incremental encoding available.'
     ' The names are those of Encoder.get_incremental_amo_encodings(): best, nested, bdd, bimander, commander, kproduct, binary, pairwise, totalizer.'),
    (Encoder._check_inc_amk_encoding, "nested",
     'Not such "nested" AMK incremental encoding available.'
     ' The names are those of Encoder.get_incremental_amk_encodings(): best, bdd, card, totalizer.'),
])
def test_names_foreign_to_a_table_are_refused(check, name, message):
    with pytest.raises(ValueError) as error:
        check(name)
    assert str(error.value) == message


def limit():
    return ("set_max_clause_per_constraint", 2147483647)


@pytest.mark.parametrize("call, name, expected", [
    (lambda name: Encoder.at_most_k([1, 2], 1, [2, 1], encoding=name), "best",
     [("set_PB_Encoder", Encoder.pbenc["best"])]),
    (lambda name: Encoder.at_most_k([1, 2], 1, [2, 1], encoding=name), "adder",
     [limit(), ("set_PB_Encoder", Encoder.pbenc["adder"])]),
    (lambda name: Encoder.range_k1_k2([1, 2], 2, 1, [2, 1], encoding=name), "best",
     [("set_PB_Encoder", Encoder.pbenc["best"])]),
    (lambda name: Encoder.range_k1_k2([1, 2], 2, 1, [2, 1], encoding=name), "bdd",
     [limit(), ("set_PB_Encoder", Encoder.pbenc["bdd"])]),
    (lambda name: Encoder.init_inc_at_most_k([1, 2, 3], encoding=name), "best",
     [("set_AMO_Encoder", Encoder.amoenc["best"])]),
    (lambda name: Encoder.init_inc_at_most_k([1, 2, 3], 2, encoding=name), "card",
     [limit(), ("set_AMK_Encoder", Encoder.amkenc["card"])]),
    (lambda name: Encoder.init_inc_at_most_k([1, 2], 2, [2, 1], encoding=name),
     "seqcounter", [limit(), ("set_PB_Encoder", Encoder.inc_pbenc["seqcounter"])]),
])
def test_only_named_encodings_lift_the_clause_limit(config_calls, call, name, expected):
    call(name)
    assert config_calls == expected


def test_mapping_configuration_sets_each_family_it_knows(config_calls):
    Encoder._setup_inc_config({"PB": "adder", "AMO": "nested", "AMK": "unknown"}, "PB")
    assert config_calls == [limit(), ("set_PB_Encoder", Encoder.inc_pbenc["adder"]),
                            ("set_AMO_Encoder", Encoder.amoenc["nested"])]
    with pytest.raises(KeyError):
        Encoder._setup_inc_config({"PB": "adder"}, "PB")
