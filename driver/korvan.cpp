// korvan: the running time sum of a record file holding a time series of one variable.
int main() { return 0; }
