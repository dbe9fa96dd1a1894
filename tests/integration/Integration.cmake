# integration tests are added below
