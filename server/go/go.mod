module velmoratsdk.example/signedlink/server/go

go 1.19
