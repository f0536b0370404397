# The feedback service the packages send to. scripts/package --url and --ca
# write them into the copy of the source it packages, so that the source
# package rebuilds the same binaries. Empty: the reference service on
# loopback, whose development CA the package trusts.
FEEDBACK_URL =
FEEDBACK_CA =
